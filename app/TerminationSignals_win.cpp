#include "TerminationSignals.h"

// Windows ends a windowed program through its windows, not by these signals: nothing to catch.
TerminationSignals::TerminationSignals() = default;

TerminationSignals::~TerminationSignals() = default;

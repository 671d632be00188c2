#pragma once

#include "AnswerBack.h"

#include <QString>

#include <array>
#include <optional>

namespace velkast::ctl {

// What each output drives, as the [Outputs] section of Velkast.ini names it (3=Pump); empty where it
// names none. serve's discovery, B/state and velkast-ctl's reports carry the names; the window keeps
// OUT1 to OUT8.
using OutputNames = std::array<QString, protocol::outputCount>;

inline constexpr qsizetype longestOutputName = 64;

// The section's values for the keys "1" to "8", trimmed.
// Returns: nothing when every name is right; else what is wrong with one of them: longer than
//   longestOutputName, or with a control character.
struct OutputNamesFault {
    QString message;
};
std::optional<OutputNamesFault> checkOutputNames(OutputNames& names);

// The [Outputs] section of the Velkast.ini beside the program, checked (OutputNamesFile.cpp, with the
// settings file's other readers).
// Throws:
//   Failure  Usage: a name is wrong, as checkOutputNames tells; Io: the settings file cannot be read
OutputNames outputNamesFromSettings();

// "output 3" or "output 3 (Pump)", for the operator.
QString outputLabel(const OutputNames& names, int output);

} // namespace velkast::ctl

#pragma once

#include "ExitStatus.h"

#include <QString>

namespace velkast::ctl {

// A failure that ends the program: why, for the exit status and the reason word, and the one-line
// message for stderr. Thrown up to main.
struct Failure {
    Outcome reason; // a failure: neither Waiting nor Confirmed
    QString message;
    bool reported = false; // its JSON object is printed already
    bool printed = false;  // its message is printed already

    int status() const { return failureKind(reason).status; }
};

} // namespace velkast::ctl

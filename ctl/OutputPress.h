#pragma once

#include "Failure.h"
#include "Link.h"

#include <QString>

#include <chrono>
#include <optional>

namespace velkast::ctl {

// What one output came to over the presses it took.
struct OutputResult {
    PressResult last;
    int attempts = 0; // commands sent, over all presses
    int presses = 0;
};

// Without `wanted`: one press. With it: a second press only when the answer-back to the first shows
// the other state; the second is confirmed only by an answer-back to itself (one Link, one exchange).
// Returns: the last press's result, as Link::press gives it; Interrupted when a stop came between the
//   two presses.
// Throws:
//   serial::PortError, std::out_of_range  as Link::press
OutputResult pressUntilWanted(Link& link, int output, std::optional<bool> wanted, int retries);

// The failure an output's press came to, its message beginning with `where`.
// Returns: nothing when it is confirmed (in the wanted state, if one is given); else a Failure of
//   the press's outcome, or NotReached for a confirmed state other than the one wanted.
std::optional<Failure> pressFailure(const QString& where, int output, const PressResult& result,
                                    std::optional<bool> wanted, std::chrono::milliseconds timeout,
                                    const Link& link);

} // namespace velkast::ctl

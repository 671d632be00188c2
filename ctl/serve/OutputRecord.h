#pragma once

#include <optional>

namespace velkast::ctl::serve {

// One output's commands, whichever face sent them: how many wait in the queue or on the line, and
// what the last one that ended came to.
struct OutputRecord {
    int waiting = 0;
    std::optional<int> lastExitStatus; // 0: done as asked; none before the first
};

} // namespace velkast::ctl::serve

#pragma once

#include "AnswerBack.h"

#include <cstddef>
#include <string>

namespace velkast::bench {

// What the radio module sends in a busy session: mostly answer-backs, "OK" lines and some
// line noise (arbitrary bytes but CR and LF), in a fixed pseudo-random order so runs compare.
struct ReceiveMix {
    std::string bytes;
    std::size_t lines = 0;
    std::string lastLine; // as the log shows it
    // The outputs' states after all of it: none for those no line named.
    protocol::OutputStates finalStates{};

    double averageLineLength() const
    {
        return static_cast<double>(bytes.size()) / static_cast<double>(lines);
    }
};

ReceiveMix makeReceiveMix(std::size_t lines);

} // namespace velkast::bench

/*
 * Builds a repeatable receive stream of about 60% answer-backs, 30% "OK" and 10% noise. Each line
 * is also decoded as it is added, so the bytes come with the states they should leave behind.
 */
#include "ReceiveMix.h"

#include "AnswerBackLine.h"
#include "LineAssembler.h"

#include <random>

namespace velkast::bench {

ReceiveMix makeReceiveMix(std::size_t lines)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    ReceiveMix mix;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> kind(0, 9), byte(0, 255), noiseLength(8, 48), output(0, 7);
    for (std::size_t i = 0; i < lines; ++i) {
        std::string line;
        const int k = kind(random);
        if (k < 6) {
            // One output per line: output 6 gives mask 0x40, so the digits '4' and '0'. The array
            // has no terminator, hence the explicit length below.
            const int mask = 1 << output(random);
            const char maskDigits[] = {hex[mask >> 4], hex[mask & 0xF]};
            line = test::answerBackText(k % 2 ? "04" : "00", std::string_view(maskDigits, 2));
        } else if (k < 9) {
            line = "OK";
        } else {
            for (int n = noiseLength(random); n > 0; --n) {
                // A CR or LF inside would make two log lines of one.
                const auto b = static_cast<char>(byte(random));
                line += b == '\n' || b == '\r' ? '~' : b;
            }
        }
        line += "\r\n";
        mix.bytes += line;

        mix.lastLine = protocol::trimControls(line);
        const auto states = protocol::decodeAnswerBack(mix.lastLine);
        // Lines that decode to nothing leave earlier states standing; a later line overrides only
        // the outputs it names.
        for (std::size_t n = 0; n < states.size(); ++n) {
            if (states[n])
                mix.finalStates[n] = states[n];
        }
    }
    mix.lines = lines;
    return mix;
}

} // namespace velkast::bench

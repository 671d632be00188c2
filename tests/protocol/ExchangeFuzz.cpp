// Any mix of commands, received bytes and passing time through the switch exchange: no crash, no
// sanitizer report, and a state is only ever confirmed by a whole answer-back line, received after
// the output's latest command, that names the output with that state.
//   0xFF n: a command for output n % 8 + 1;  0xFE t: t * 10 ms pass;  any other byte: received.
#include "LineAssembler.h"
#include "SwitchExchange.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velkast::protocol;
    SwitchExchange exchange(Times{std::chrono::milliseconds(300), std::chrono::milliseconds(1000)});
    LineAssembler assembler;
    ExchangeTime now{};
    // Per output: the states that whole answer-backs named since its latest command.
    std::array<std::set<bool>, outputCount> named{};
    std::array<bool, outputCount> commanded{};
    for (std::size_t i = 0; i < size; ++i) {
        if ((data[i] == 0xFF || data[i] == 0xFE) && i + 1 < size) {
            const std::uint8_t value = data[++i];
            if (data[i - 1] == 0xFF) {
                const int output = value % outputCount + 1;
                assembler.clear();
                exchange.commandSent(output, now);
                named[std::size_t(output - 1)].clear();
                commanded[std::size_t(output - 1)] = true;
            } else {
                now += std::chrono::milliseconds(value * 10);
                exchange.timePassed(now);
            }
        } else if (const auto line = assembler.push(static_cast<char>(data[i]))) {
            exchange.lineReceived(*line, now);
            if (const LineMeaning meaning = meaningOf(*line); meaning.kind == LineKind::AnswerBack) {
                for (std::size_t n = 0; n < meaning.states.size(); ++n) {
                    if (meaning.states[n])
                        named[n].insert(*meaning.states[n]);
                }
            }
        }
        for (int output = 1; output <= outputCount; ++output) {
            const std::size_t n = std::size_t(output - 1);
            const Outcome verdict = exchange.verdict(output);
            if (!commanded[n] && verdict != Outcome::Waiting)
                std::abort();
            if (verdict == Outcome::Confirmed && !named[n].contains(exchange.on(output)))
                std::abort();
            if (exchange.mayResend(output) && verdict == Outcome::Confirmed)
                std::abort();
        }
    }
    return 0;
}

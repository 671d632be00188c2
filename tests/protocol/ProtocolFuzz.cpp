// Any byte stream through line assembly and answer-back decoding: no crash, no
// sanitizer report, and no line longer than the bound or left untrimmed.
#include "AnswerBack.h"
#include "LineAssembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velkast::protocol;
    LineAssembler assembler;
    for (std::size_t i = 0; i < size; ++i) {
        const auto line = assembler.push(static_cast<char>(data[i]));
        if (!line)
            continue;
        if (line->size() > maxLineLength || trimControls(*line).size() != line->size())
            std::abort();
        for (const auto change : decodeAnswerBack(*line)) {
            if (change != IndicatorChange::Unchanged && line->find(answerBackTag) == std::string::npos &&
                line->find(',') == std::string::npos)
                std::abort();
        }
    }
    if (assembler.partial().size() >= maxLineLength)
        std::abort();
    return 0;
}

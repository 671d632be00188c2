// Any byte stream through line assembly and answer-back decoding: no crash, no sanitizer report,
// no line longer than the bound or left untrimmed, a cut exactly at the bound and nowhere else,
// no line of its own for the line end that follows a cut, and each line's log text one character a
// byte, without a line break in it.
#include "AnswerBack.h"
#include "LineAssembler.h"
#include "LogText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velkast::protocol;
    LineAssembler assembler;
    std::size_t sinceLineEnd = 0; // bytes taken since the last completed line
    std::size_t cutAt = size;     // where the latest cut line ended
    for (std::size_t i = 0; i < size; ++i) {
        const char byte = static_cast<char>(data[i]);
        ++sinceLineEnd;
        const auto line = assembler.push(byte);
        if (!line) {
            if (byte == '\n' && !(cutAt + 1 == i || (cutAt + 2 == i && data[i - 1] == '\r')))
                std::abort(); // an LF that ended nothing, other than the cut line's own line end
            if (byte == '\n')
                sinceLineEnd = 0;
            continue;
        }
        if (line->text.size() > maxLineLength || trimControls(line->text).size() != line->text.size())
            std::abort();
        if (line->end == LineEnd::Lf ? byte != '\n' : (byte == '\n' || sinceLineEnd != maxLineLength))
            std::abort();
        const std::u16string shown = logText(line->text);
        if (shown.size() != line->text.size() || shown.find_first_of(u"\n\r") != std::u16string::npos)
            std::abort();
        sinceLineEnd = 0;
        cutAt = line->end == LineEnd::Bound ? i : size;
        for (const auto state : decodeAnswerBack(line->text)) {
            if (state && line->text.find(answerBackTag) == std::string::npos &&
                line->text.find(',') == std::string::npos)
                std::abort();
        }
    }
    if (assembler.partial().size() >= maxLineLength)
        std::abort();
    return 0;
}

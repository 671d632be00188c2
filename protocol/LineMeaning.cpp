/*
 * Sorts a received line into one kind by ordered tests, the first match deciding, and decodes
 * output states for the window by a looser rule.
 */
#include "LineMeaning.h"

#include "OutputCommand.h"

namespace velkast::protocol {

LineMeaning meaningOf(const Line& line)
{
    if (line.end != LineEnd::Lf || line.rest)
        return {LineKind::NotWhole};
    const std::string_view text = line.text;
    if (text.starts_with(commandWord))
        return {LineKind::Echo};
    LineMeaning meaning{LineKind::Other, decodeAnswerBack(text)};
    for (const auto& state : meaning.states) {
        if (state) {
            meaning.kind = LineKind::AnswerBack;
            return meaning;
        }
    }
    // Decoding named no output by this point, as when the mask is 00.
    if (hasAnswerBackTag(text))
        return {LineKind::Undecodable};
    // The assembler has already trimmed the CR, so a reply can be matched at the very end.
    if (text.ends_with("OK"))
        return {LineKind::Taken};
    if (text.ends_with("NG"))
        return {LineKind::Refused};
    return meaning;
}

OutputStates windowOutputStates(const Line& line)
{
    return line.end == LineEnd::Lf ? decodeAnswerBack(line.text) : OutputStates{};
}

} // namespace velkast::protocol

#include "LineAssembler.h"

namespace velkast::protocol {

namespace {
constexpr bool isControlOrSpace(char c)
{
    return static_cast<unsigned char>(c) <= 0x20;
}
} // namespace

std::string_view trimControls(std::string_view text)
{
    while (!text.empty() && isControlOrSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isControlOrSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<Line> LineAssembler::complete(char byte)
{
    const bool lf = byte == '\n';
    if (!lf)
        partial_.push_back(byte);
    // The line end of a line cut at the bound: its CR may have started a new partial line.
    const bool endOfCutLine = lf && cutAtBound_ && (partial_.empty() || partial_ == "\r");
    const bool rest = cutAtBound_ || restPending_;
    cutAtBound_ = !lf;
    restPending_ = restPending_ && !lf;
    std::optional<Line> line;
    if (!endOfCutLine)
        line = Line{std::string{trimControls(partial_)}, lf ? LineEnd::Lf : LineEnd::Bound, rest};
    partial_.clear();
    return line;
}

} // namespace velkast::protocol

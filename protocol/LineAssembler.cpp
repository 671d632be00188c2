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

std::string LineAssembler::complete(char byte)
{
    partial_.push_back(byte);
    std::string line{trimControls(partial_)};
    partial_.clear();
    return line;
}

} // namespace velkast::protocol

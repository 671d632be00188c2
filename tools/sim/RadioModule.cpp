#include "RadioModule.h"

#include "AnswerBack.h"

#include <algorithm>

namespace velkast::sim {

void LineReader::feed(std::string_view bytes, std::vector<Event>& events)
{
    for (const char c : bytes) {
        if (c == '\n') {
            if (!discarding_) {
                if (!pending_.empty() && pending_.back() == '\r')
                    pending_.pop_back();
                events.push_back({false, std::move(pending_)});
            }
            pending_.clear();
            discarding_ = false;
            continue;
        }
        if (discarding_)
            continue;
        if (pending_.size() == maxLine) {
            // Answered at once: the module cannot hold the line, and the sender
            // should not have to finish it to learn that.
            events.push_back({true, {}});
            pending_.clear();
            discarding_ = true;
            continue;
        }
        pending_.push_back(c);
    }
}

std::string hexByte(std::uint8_t byte)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 0x0F]};
}

// The frame the remote unit listens for: the tag, three zero bytes, the output mask.
std::optional<std::uint8_t> RadioModule::unitMask(const std::vector<std::uint8_t>& data)
{
    if (data.size() != RadioModule::tag.size() + 4)
        return std::nullopt;
    if (!std::equal(RadioModule::tag.begin(), RadioModule::tag.end(), data.begin()))
        return std::nullopt;
    if (data[7] != 0 || data[8] != 0 || data[9] != 0)
        return std::nullopt;
    return data[10];
}

std::string RadioModule::answerBackLine(std::uint8_t status, std::uint8_t mask)
{
    std::string text = "00,0001,C8:";
    const std::array<std::uint8_t, 4> tail{0x00, 0x00, status, mask};
    bool first = true;
    for (const auto byte : tag) {
        if (!first)
            text.push_back(',');
        first = false;
        text += hexByte(byte);
    }
    for (const auto byte : tail) {
        text.push_back(',');
        text += hexByte(byte);
    }
    text += "\r\n";
    return text;
}

std::optional<std::vector<std::uint8_t>> RadioModule::parseTxda(std::string_view line)
{
    constexpr std::string_view word = "TXDA";
    if (!line.starts_with(word))
        return std::nullopt;
    const std::string_view hex = line.substr(word.size());
    // Sending nothing is not a transmission, so at least one byte is needed.
    if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * maxDataBytes)
        return std::nullopt;
    std::vector<std::uint8_t> data;
    data.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const auto high = protocol::hexDigitValue(hex[i]);
        const auto low = protocol::hexDigitValue(hex[i + 1]);
        if (!high || !low)
            return std::nullopt;
        data.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
    }
    return data;
}

RadioModule::Response RadioModule::onLine(std::string_view line, Link link)
{
    // A stray line end (a terminal's extra CR LF) is not a command; the module stays silent.
    if (line.empty())
        return {};
    Response response;
    if (behaviour_.echo) {
        response.reply.append(line);
        response.reply += "\r\n";
    }
    const auto data = parseTxda(line);
    const auto mask = data ? unitMask(*data) : std::nullopt;
    if (mask)
        response.mask = *mask;
    bool refused = behaviour_.refuseAll || link == Link::Refuse;
    if (data && refused_ < behaviour_.refuseFirst) {
        ++refused_;
        refused = true;
    }
    if (!data || refused) {
        response.reply += ngReply;
        response.unit = mask && refused ? Unit::Refused : Unit::NotAddressed;
        return response;
    }
    response.reply += okReply;
    if (!mask)
        return response; // sent over the air, but no unit answers it
    if (link == Link::Miss) {
        response.unit = Unit::Missed;
        return response;
    }
    outputs_ ^= *mask;
    response.unit = Unit::Acted;
    if (dropped_ < behaviour_.dropFirst) {
        ++dropped_;
        return response;
    }
    // One status byte for the whole mask: it follows the lowest output named.
    const auto lowest = static_cast<std::uint8_t>(*mask & -*mask);
    const std::uint8_t status = (lowest != 0 && (outputs_ & lowest) != 0) ? 0x00 : 0x04;
    response.answerBack = answerBackLine(status, *mask);
    return response;
}

} // namespace velkast::sim

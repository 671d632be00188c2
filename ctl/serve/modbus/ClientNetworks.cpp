/*
 * Turns address and network text into 16-byte form, matches clients against the result and prints
 * addresses back. IPv4 is stored in its mapped IPv6 form with its prefix shifted by 96 bits, so
 * that contains() needs a single comparison for both families. The parsers work on views of the
 * caller's text and give nothing at the first error, so a list is accepted whole or not at all.
 */
#include "ClientNetworks.h"

#include <cstddef>

namespace velkast::ctl::serve::modbus {

namespace {

constexpr std::size_t ipv4Offset = 12; // where IPv4's bytes go in an IPv4-mapped IPv6 address

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// A decimal number of at most `max`, with no sign and no leading zero but for 0 itself.
std::optional<unsigned> decimal(std::string_view text, unsigned max)
{
    // Three digits at most keep the sum below 1000, so it cannot overflow. A leading zero is
    // refused because some readers take 010 as octal.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    return value <= max ? std::optional<unsigned>(value) : std::nullopt;
}

// Bytes are written as they are parsed, so `out` may be partly filled on failure; the callers then
// drop the whole address.
bool parseIpv4(std::string_view text, std::uint8_t* out)
{
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = text.find('.');
        const bool last = part == 3;
        // A dot must follow the first three parts and not the fourth: 1.2.3 fails at the third
        // part, 1.2.3.4.5 at the last.
        if (last != (dot == std::string_view::npos))
            return false;
        const std::optional<unsigned> value = decimal(text.substr(0, dot), 255);
        if (!value)
            return false;
        out[part] = std::uint8_t(*value);
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

std::optional<unsigned> hexGroup(std::string_view text)
{
    // Four digits fill 16 bits exactly. Refusing an empty group also rejects a stray colon, as in
    // "1:2:".
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

// The groups of one side of "::" (or of a whole address without one) into `out`, at most `room`
// bytes; a dotted IPv4 part may end the address. The number of bytes written, or nothing.
std::optional<std::size_t> parseGroups(std::string_view text, bool mayEndInIpv4, std::uint8_t* out,
                                       std::size_t room)
{
    std::size_t written = 0;
    // An empty side is valid: "::1" has nothing before the gap, and "::" nothing on either side.
    if (text.empty())
        return written;
    for (;;) {
        const std::size_t colon = text.find(':');
        const std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && mayEndInIpv4 && group.find('.') != std::string_view::npos) {
            // Room is checked before parseIpv4 runs, since it writes straight into `out`.
            if (written + 4 > room || !parseIpv4(group, out + written))
                return std::nullopt;
            return written + 4;
        }
        const std::optional<unsigned> value = hexGroup(group);
        if (!value || written + 2 > room)
            return std::nullopt;
        // The high byte goes first, in network order, which the prefix comparison in contains()
        // relies on.
        out[written++] = std::uint8_t(*value >> 8);
        out[written++] = std::uint8_t(*value & 0xFF);
        if (colon == std::string_view::npos)
            return written;
        text = text.substr(colon + 1);
    }
}

std::optional<ClientAddress> parseIpv6(std::string_view text)
{
    ClientAddress address;
    const std::size_t gap = text.find("::");
    if (gap == std::string_view::npos) {
        const std::optional<std::size_t> written = parseGroups(text, true, address.bytes.data(), 16);
        if (!written || *written != 16)
            return std::nullopt;
        return address;
    }
    const std::string_view head = text.substr(0, gap);
    const std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos)
        return std::nullopt;
    // The tail is parsed into its own buffer because its place, flush with the end, depends on a
    // length known only afterwards.
    std::array<std::uint8_t, 16> back{};
    const std::optional<std::size_t> front = parseGroups(head, false, address.bytes.data(), 16);
    // Stopping at 14 leaves two bytes for the gap and keeps the unsigned 14 - *front below from
    // wrapping.
    if (!front || *front > 14)
        return std::nullopt;
    // "::" stands for at least one group of zeros.
    const std::optional<std::size_t> rest = parseGroups(tail, true, back.data(), 14 - *front);
    if (!rest)
        return std::nullopt;
    // For "fe80::1", front and rest are both 2: the tail lands in bytes 14 and 15, and bytes 2 to
    // 13 keep their initial zeros.
    for (std::size_t i = 0; i < *rest; ++i)
        address.bytes[16 - *rest + i] = back[i];
    return address;
}

} // namespace

bool ClientNetwork::contains(const ClientAddress& client) const
{
    int bits = prefixBits;
    for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
        // A prefix of 116 compares 14 whole bytes, then byte 14 under the mask 0xF0 for the 4 bits
        // left. Both sides are masked, so bits set beyond the prefix in the network's address do
        // not matter. A prefix of 0 skips the loop and matches any client.
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((address.bytes[i] & mask) != (client.bytes[i] & mask))
            return false;
    }
    return true;
}

std::optional<ClientAddress> parseClientAddress(std::string_view text)
{
    if (text.find(':') != std::string_view::npos)
        return parseIpv6(text);
    ClientAddress address;
    // These two bytes mark the mapped form; the ten before them stay zero.
    address.bytes[10] = 0xFF;
    address.bytes[11] = 0xFF;
    if (!parseIpv4(text, address.bytes.data() + ipv4Offset))
        return std::nullopt;
    return address;
}

std::optional<std::vector<ClientNetwork>> parseClientNetworks(std::string_view text)
{
    std::vector<ClientNetwork> networks;
    for (;;) {
        const std::size_t comma = text.find(',');
        // Empty text, or a trailing comma, gives an empty item that fails to parse. A successful
        // result therefore holds at least one network, and never the empty list that allowed()
        // takes as open to everyone.
        const std::string_view item = trimmed(text.substr(0, comma));
        const std::size_t slash = item.find('/');
        const std::string_view addressText = item.substr(0, slash);
        const std::optional<ClientAddress> address = parseClientAddress(addressText);
        if (!address)
            return std::nullopt;
        const bool ipv4 = addressText.find(':') == std::string_view::npos;
        ClientNetwork network{*address, 128};
        if (slash != std::string_view::npos) {
            const std::optional<unsigned> bits = decimal(item.substr(slash + 1), ipv4 ? 32 : 128);
            if (!bits)
                return std::nullopt;
            network.prefixBits = int(*bits) + (ipv4 ? 96 : 0);
        }
        networks.push_back(network);
        if (comma == std::string_view::npos)
            return networks;
        text = text.substr(comma + 1);
    }
}

std::string formatClientAddress(const ClientAddress& address)
{
    const auto& b = address.bytes;
    // Any address in the mapped range prints dotted, even if it was written with colons.
    bool mapped = b[10] == 0xFF && b[11] == 0xFF;
    for (std::size_t i = 0; i < 10; ++i)
        mapped = mapped && b[i] == 0;
    std::string text;
    if (mapped) {
        for (std::size_t i = ipv4Offset; i < 16; ++i) {
            if (i > ipv4Offset)
                text += '.';
            text += std::to_string(b[i]);
        }
        return text;
    }
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 16; i += 2) {
        const unsigned group = unsigned(b[i]) << 8 | b[i + 1];
        if (i > 0)
            text += ':';
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (group >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is kept so that a zero group prints as
            // 0: 0x0db8 gives db8. Runs of zero groups are not shortened, so ::1 prints as
            // 0:0:0:0:0:0:0:1.
            if (leading && digit == 0 && shift > 0)
                continue;
            leading = false;
            text += digits[digit];
        }
    }
    return text;
}

bool allowed(const std::vector<ClientNetwork>& networks, const ClientAddress& client)
{
    if (networks.empty())
        return true;
    // One match is enough, so overlapping or repeated networks do no harm and their order does not
    // affect the answer.
    for (const ClientNetwork& network : networks) {
        if (network.contains(client))
            return true;
    }
    return false;
}

} // namespace velkast::ctl::serve::modbus

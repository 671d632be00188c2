#pragma once

// Which clients the Modbus face lets in, in plain C++: Modbus has no authentication, so the peer's
// address is all there is to go by, and it is looked at before a byte of the client's is read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::ctl::serve::modbus {

// An IPv4 or IPv6 address. An IPv4 address is kept as IPv6 maps it (::ffff:a.b.c.d), so that a
// client of an IPv6 socket that listens for both is the same address as over IPv4.
struct ClientAddress {
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const ClientAddress&) const = default;
};

// ADDRESS or ADDRESS/PREFIX: the addresses whose first PREFIX bits are ADDRESS's (an IPv4 prefix
// counts IPv4's 32 bits). No prefix: the one address.
struct ClientNetwork {
    ClientAddress address;
    int prefixBits = 128;

    bool contains(const ClientAddress& client) const;
    bool operator==(const ClientNetwork&) const = default;
};

// "192.0.2.7", "::1", "::ffff:192.0.2.7", "fe80::1"; nothing for anything else (names included:
// what a name means may change under serve).
std::optional<ClientAddress> parseClientAddress(std::string_view text);

// One network or several, separated by commas (blanks around each ignored): nothing when any of them
// is not an address with, if given, a prefix within its family's bits.
std::optional<std::vector<ClientNetwork>> parseClientNetworks(std::string_view text);

// For the operator's notes: dotted for IPv4, eight groups of hex digits otherwise.
std::string formatClientAddress(const ClientAddress& address);

// Whether `client` may connect: with no networks given, every client may.
bool allowed(const std::vector<ClientNetwork>& networks, const ClientAddress& client);

} // namespace velkast::ctl::serve::modbus

#pragma once

// The address of a port on 127.0.0.1, the only host the tests' servers listen on.

#include <netinet/in.h>

#include <cstdint>

namespace velkast::test {

inline sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace velkast::test

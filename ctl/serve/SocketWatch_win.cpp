#include "SocketWatch.h"

#include <winsock2.h>

namespace velkast::ctl::serve {

bool connectionOver(int socket)
{
    char next = 0;
    // The library's socket is non-blocking: with nothing to read, this says so at once.
    const int peeked = ::recv(static_cast<SOCKET>(socket), &next, 1, MSG_PEEK);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    const int error = ::WSAGetLastError();
    return error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAEINPROGRESS;
}

// Windows has no SIGPIPE: a failed send returns an error.
void ignoreBrokenPipes()
{
}

} // namespace velkast::ctl::serve

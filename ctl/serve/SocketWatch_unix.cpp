/*
 * Peeks at one byte to learn whether a connection has ended, without consuming or waiting, and
 * ignores SIGPIPE process-wide.
 */
#include "SocketWatch.h"

#include <sys/socket.h>

#include <cerrno>
#include <csignal>

namespace velkast::ctl::serve {

bool connectionOver(int socket)
{
    char next = 0;
    const ssize_t peeked = ::recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0)
        return false;
    if (peeked == 0)
        return true;
    // Nothing to read yet, or an interrupted call, is no end.
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace velkast::ctl::serve

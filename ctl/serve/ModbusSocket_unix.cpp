/*
 * Carries out the face's socket calls on POSIX descriptors, keeping no state between calls.
 * makeNonBlocking has to succeed first, since recv and send here would otherwise wait. Failures
 * reach the caller as plain results, and lastSocketError must follow directly, while errno still
 * holds the cause.
 */
#include "ModbusSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velkast::ctl::serve {

bool makeNonBlocking(int socket)
{
    // F_SETFL replaces all the status flags, so the present ones are read and kept.
    const int flags = ::fcntl(socket, F_GETFL);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

ReadResult readSome(int socket, std::uint8_t* into, std::size_t room)
{
    for (;;) {
        const ssize_t count = ::recv(socket, into, room, 0);
        if (count > 0)
            return ReadResult{std::size_t(count), false};
        if (count == 0)
            return ReadResult{0, true};
        if (errno == EINTR)
            continue;
        return ReadResult{0, errno != EAGAIN && errno != EWOULDBLOCK};
    }
}

bool writeAll(int socket, const std::uint8_t* bytes, std::size_t length)
{
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t count = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        return count >= 0 && std::size_t(count) == length;
    }
}

void closeSocket(int socket)
{
    ::close(socket);
}

std::optional<modbus::ClientAddress> peerAddress(int socket)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return std::nullopt;
    modbus::ClientAddress address;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        // IPv4 takes the IPv4-mapped form, 0xFF at bytes 10 and 11 and the address at 12 to 15, as
        // a dual-stack IPv6 socket reports it.
        address.bytes[10] = 0xFF;
        address.bytes[11] = 0xFF;
        std::memcpy(address.bytes.data() + 12, &v4->sin_addr, 4);
        return address;
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        std::memcpy(address.bytes.data(), &v6->sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

SocketError lastSocketError()
{
    const int error = errno;
    return SocketError{QString::fromLocal8Bit(std::strerror(error)), error == EACCES || error == EPERM};
}

} // namespace velkast::ctl::serve

/*
 * Does the same work through Winsock, whose handles are cast from the int the callers hold.
 * Winsock must already be started, as nothing here does it. Errors come from WSAGetLastError
 * rather than errno, so lastSocketError has to be called before another socket call replaces the
 * code.
 */
#include "ModbusSocket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

namespace velkast::ctl::serve {

bool makeNonBlocking(int socket)
{
    u_long on = 1;
    return ::ioctlsocket(static_cast<SOCKET>(socket), static_cast<long>(FIONBIO), &on) == 0;
}

ReadResult readSome(int socket, std::uint8_t* into, std::size_t room)
{
    const int count = ::recv(static_cast<SOCKET>(socket), reinterpret_cast<char*>(into), int(room), 0);
    if (count > 0)
        return ReadResult{std::size_t(count), false};
    if (count == 0)
        return ReadResult{0, true};
    const int error = ::WSAGetLastError();
    // An interrupted call is not repeated: like WSAEWOULDBLOCK it gives no bytes with `over`
    // unset, and the connection is kept.
    return ReadResult{0, error != WSAEWOULDBLOCK && error != WSAEINTR && error != WSAEINPROGRESS};
}

bool writeAll(int socket, const std::uint8_t* bytes, std::size_t length)
{
    const int count =
        ::send(static_cast<SOCKET>(socket), reinterpret_cast<const char*>(bytes), int(length), 0);
    // A partial send counts as failure: 5 of 12 bytes gives false, though those 5 are already on
    // their way and must not be sent again.
    return count >= 0 && std::size_t(count) == length;
}

void closeSocket(int socket)
{
    ::closesocket(static_cast<SOCKET>(socket));
}

std::optional<modbus::ClientAddress> peerAddress(int socket)
{
    sockaddr_storage peer{};
    int length = sizeof peer;
    if (::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return std::nullopt;
    if (peer.ss_family == AF_INET)
        return modbus::ipv4Client(
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr));
    if (peer.ss_family == AF_INET6)
        return modbus::ipv6Client(
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr));
    return std::nullopt;
}

SocketError lastSocketError()
{
    // Taken first, because the calls below may set the thread's last error themselves.
    const int error = ::WSAGetLastError();
    // FormatMessageW allocates the buffer and stores its address here, hence the cast. On failure
    // it stays null: the message then carries the number, and LocalFree accepts null.
    wchar_t* text = nullptr;
    ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, DWORD(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("socket error %1").arg(error);
    ::LocalFree(text);
    return SocketError{message, error == WSAEACCES};
}

} // namespace velkast::ctl::serve

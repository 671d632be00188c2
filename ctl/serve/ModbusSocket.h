#pragma once

// The platform's side of the Modbus face's sockets: what libmodbus leaves to its caller once the
// face never waits on a client.
//   makeNonBlocking   a read or write that cannot go on at once fails rather than waits
//   readSome          what has arrived, without waiting
//   writeAll          a reply, whole, without waiting
//   closeSocket       ends a connection or the listener
//   peerAddress       the client's address, as the allow list takes it
//   lastSocketError   why the last socket call failed, for the operator

#include "ClientNetworks.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velkast::ctl::serve {

// False when the socket cannot be made so.
bool makeNonBlocking(int socket);

// What a read came to.
struct ReadResult {
    std::size_t count = 0; // bytes read
    bool over = false;     // the peer closed the connection, or it failed
};

// Reads at most `room` bytes of what has arrived; none with `over` unset when nothing has.
ReadResult readSome(int socket, std::uint8_t* into, std::size_t room);

// False when not all of it could go at once: the connection's buffer is full, because the client reads
// nothing of its replies, or the connection is gone.
bool writeAll(int socket, const std::uint8_t* bytes, std::size_t length);

void closeSocket(int socket);

std::optional<modbus::ClientAddress> peerAddress(int socket);

struct SocketError {
    QString text;
    bool denied = false; // the address needs rights this user lacks (a port below 1024)
};
SocketError lastSocketError();

} // namespace velkast::ctl::serve

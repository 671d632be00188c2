#pragma once

// The platform's side of MqttClient's watch on its socket.

namespace velkast::ctl::serve {

// Whether the connection on `socket` is over: the peer closed it, or it failed (a refused connect),
// and nothing is left to read. Reads nothing.
bool connectionOver(int socket);

// A write to a connection the peer has closed fails with an error, rather than ending the program.
void ignoreBrokenPipes();

} // namespace velkast::ctl::serve

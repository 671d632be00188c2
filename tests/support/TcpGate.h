#pragma once

// A gate on the way to a TCP server on 127.0.0.1: it passes every byte both ways, and the test can cut
// the connections through it and hold new ones back, while the server itself stays up. Plain C++ and
// POSIX (Linux).

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace velkast::test {

class TcpGate {
public:
    // Listens on 127.0.0.1, on a port that was free; open.
    explicit TcpGate(int serverPort);
    ~TcpGate();
    TcpGate(const TcpGate&) = delete;
    TcpGate& operator=(const TcpGate&) = delete;

    int port() const { return port_; }

    // Ends every connection through the gate, both ways at once, as a lost network would; until
    // open(), each new connection is closed as soon as it is made.
    void cut();
    void open();
    // From now until the next cut(), what the server sends on the connections through the gate is
    // lost, as when a network fails one way first: the client's messages arrive, their
    // acknowledgements never come back.
    void loseReplies();
    // Connections passed to the server so far.
    int connections() const { return connections_; }

private:
    void pass();

    int serverPort_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> closed_{false};
    std::atomic<bool> losingReplies_{false};
    std::atomic<bool> ending_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::pair<int, int>> pairs_; // client, server
    std::thread thread_;
};

} // namespace velkast::test

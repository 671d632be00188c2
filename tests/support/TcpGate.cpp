/*
 * Relays bytes between clients and a server on the loopback address. One thread runs pass(), which
 * accepts, pairs, reads and closes connections while the gate lives; the test's calls only set
 * flags or shut sockets down. mutex_ guards pairs_ between the two sides, and a byte in the wake_
 * pipe gets the thread out of poll when the gate ends.
 */
#include "TcpGate.h"

#include "Loopback.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkast::test {

namespace {

bool writeAll(int fd, const char* data, ssize_t size)
{
    while (size > 0) {
        // send may take only part: of 100 bytes with 60 sent, the loop goes on with the last 40.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test.
        const ssize_t written = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace

TcpGate::TcpGate(int serverPort) : serverPort_(serverPort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        // Kept before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("TCP gate: " + why);
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { pass(); });
}

TcpGate::~TcpGate()
{
    // Set before the byte is written, so that the woken thread finds it true and leaves its loop.
    ending_ = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(wake_[1], &byte, 1);
    thread_.join();
    for (const auto& [client, server] : pairs_) {
        ::close(client);
        ::close(server);
    }
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void TcpGate::cut()
{
    // Set before taking the lock: a connection being accepted meanwhile either sees the flag and
    // is closed, or is in pairs_ by the time the loop below runs.
    closed_ = true;
    const std::lock_guard lock(mutex_);
    // Cleared under the lock, so that pass() cannot forward a reply on an old connection before it
    // is shut down.
    losingReplies_ = false;
    // Both ends see the end at once; the gate's thread closes the descriptors.
    for (const auto& [client, server] : pairs_) {
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
}

void TcpGate::open()
{
    closed_ = false;
}

void TcpGate::loseReplies()
{
    losingReplies_ = true;
}

void TcpGate::pass()
{
    char buffer[16384];
    while (!ending_) {
        std::vector<pollfd> ready{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        {
            // Held only for the copy, not during poll, which may block for long and would keep
            // cut() waiting.
            const std::lock_guard lock(mutex_);
            for (const auto& [client, server] : pairs_) {
                ready.push_back({client, POLLIN, 0});
                ready.push_back({server, POLLIN, 0});
            }
        }
        if (::poll(ready.data(), ready.size(), -1) < 0)
            continue;
        const std::lock_guard lock(mutex_);
        if (ready[1].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // While closed, the client is still accepted, then closed below; left alone, it
                // would sit connected in the listen queue.
                const int server = closed_ ? -1 : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in address = loopback(serverPort_);
                if (server >= 0 &&
                    ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                    pairs_.emplace_back(client, server);
                    ++connections_;
                } else {
                    if (server >= 0)
                        ::close(server);
                    ::close(client);
                }
            }
        }
        // The pairs polled are the first ones of pairs_: new ones were appended after them.
        std::vector<std::size_t> ended;
        for (std::size_t i = 2; i < ready.size(); ++i) {
            if (!ready[i].revents)
                continue;
            // Entries 0 and 1 are the pipe and the listener. Entry 5 gives (5 - 2) / 2 = 1 with
            // remainder 1: the server's end of pair 1.
            const std::size_t pair = (i - 2) / 2;
            const bool fromClient = (i - 2) % 2 == 0;
            const auto [client, server] = pairs_[pair];
            const ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
            if (got <= 0)
                ended.push_back(pair);
            else if (!(fromClient ? writeAll(server, buffer, got)
                                  : losingReplies_ || writeAll(client, buffer, got)))
                ended.push_back(pair);
        }
        // From the back, so that erasing leaves the lower indexes valid. A pair whose two ends
        // both finished appears twice in a row and must be closed and erased once.
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) {
            if (it != ended.rbegin() && *it == *(it - 1))
                continue;
            ::close(pairs_[*it].first);
            ::close(pairs_[*it].second);
            pairs_.erase(pairs_.begin() + std::ptrdiff_t(*it));
        }
    }
}

} // namespace velkast::test

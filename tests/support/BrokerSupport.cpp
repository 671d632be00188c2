/*
 * Gives broker fixtures a kernel-assigned loopback port, whole-file reads, and a polling wait that
 * pulls the log through a callback until some logged subscription covers a topic.
 */
#include "BrokerSupport.h"

#include "Loopback.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <mosquitto.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velkast::test {

std::string readWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    // Port 0 makes bind pick a free port; getsockname then overwrites address with the one picked,
    // in network byte order.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    if (!bound)
        throw std::runtime_error("no free port: " + std::string(std::strerror(errno)));
    return ntohs(address.sin_port);
}

bool waitForLoggedSubscription(const std::function<std::string()>& log, const std::regex& subscription,
                               const std::string& topic, std::size_t from, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        const std::string text = log();
        // Each round rereads from the same offset, so a line caught half-written is seen whole on
        // a later one. A log no longer than the offset yields no lines.
        std::istringstream lines(from < text.size() ? text.substr(from) : std::string());
        for (std::string line; std::getline(lines, line);) {
            std::smatch match;
            bool matches = false;
            // Wildcards count: a captured filter a/+ matches the topic a/b. A filter the library
            // rejects returns nonzero and is passed over.
            if (std::regex_match(line, match, subscription) &&
                mosquitto_topic_matches_sub(match[1].str().c_str(), topic.c_str(), &matches) == 0 && matches)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace velkast::test

#pragma once

// A real two-node MQTT broker cluster for tests: aedes nodes (aedes-node.js beside this file, on the
// npm modules the build installed) that share one redis-server, each on a free port of 127.0.0.1, in a
// temporary folder of their own. What one node takes, every node gives: live messages, retained
// messages and wills. Plain C++ and POSIX (Linux).

#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/types.h>

namespace velkast::test {

// The cluster could not be set up or started; the message holds what its programs logged.
class AedesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class AedesCluster {
public:
    // Empty when node, the installed modules and redis-server are there; else what is missing, for a
    // test to skip with.
    static std::string whyUnavailable();

    // Starts redis and the nodes and returns once each node accepts connections.
    explicit AedesCluster(int nodes = 2);
    // Ends and reaps every process, whatever happened.
    ~AedesCluster();
    AedesCluster(const AedesCluster&) = delete;
    AedesCluster& operator=(const AedesCluster&) = delete;

    int nodes() const { return int(nodes_.size()); }
    const std::string& host() const { return host_; }
    // Node 0, 1, ...
    int port(int node) const { return nodes_.at(std::size_t(node)).port; }
    pid_t pid(int node) const { return nodes_.at(std::size_t(node)).pid; }
    std::string url(int node) const { return "mqtt://" + host_ + ":" + std::to_string(port(node)); }
    int redisPort() const { return redis_.port; }
    pid_t redisPid() const { return redis_.pid; }

    // Removed by the destructor.
    const std::string& folder() const { return folder_; }
    // Everything redis and the nodes logged so far.
    std::string log() const;
    // Empty while all run; else which ended without being asked to, and how.
    std::string howItEnded();

    // Where a node's log ends now: the `from` of a later wait.
    std::size_t logMark(int node) const;
    // Waits until, in what `node` logged from `from` on, a client subscribed to a filter that `topic`
    // matches: from then on a message on `topic` published on any node reaches that client.
    bool waitForSubscription(int node, const std::string& topic, std::size_t from,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    struct Child {
        std::string name;
        int port = 0;
        pid_t pid = -1;
        std::string output; // its standard output and error
    };

    bool tryStart(Child& child, const std::vector<std::string>& argv, const std::string& readyText,
                  std::string& why);
    void startWithRetries(Child& child, const std::function<std::vector<std::string>()>& argv,
                          const std::string& readyText, const std::string& portTaken);
    static void stop(Child& child);
    [[noreturn]] void fail(const std::string& what) const;

    std::string host_ = "127.0.0.1";
    std::string folder_;
    Child redis_;
    std::vector<Child> nodes_;
};

} // namespace velkast::test

#pragma once

// A real MQTT broker for tests: Debian's mosquitto, in a temporary folder of its own, listening on
// 127.0.0.1 only, on a port that was free. Plain C++ and POSIX (Linux).

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>

#include <sys/types.h>

namespace velkast::test {

// The broker could not be set up or started; the message holds what it logged.
class MosquittoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MosquittoBroker {
public:
    struct Options {
        // A TLS listener instead of a plain one: its server certificate (for IP 127.0.0.1) is signed
        // by a CA made for this broker, whose certificate caFile() names.
        bool tls = false;
        // No anonymous clients: only username() with password(), from a password file.
        bool credentials = false;
        // False: the port is chosen and the files made, and start() comes later (a broker that is
        // down when its client starts).
        bool startNow = true;
        // The settings a fleet's broker needs (tools/mosquitto/velkast-fleet.conf); false: mosquitto's
        // defaults, to measure against.
        bool fleetSettings = true;
        // Lines added at the end of the configuration (a bridge, another listener).
        std::string extraConfiguration = {};
    };

    MosquittoBroker();
    explicit MosquittoBroker(Options options);
    // Ends it, whatever happened.
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts it (again) on port() and returns once it accepts connections. Throws MosquittoError,
    // with its log, when it does not.
    void start();
    // SIGTERM, and waits until it has ended.
    void stop();
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Empty while it runs (or was stopped by stop()); else how it ended without being asked to:
    // something outside the test may have ended it.
    std::string howItEnded();

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    // mqtt://127.0.0.1:PORT, or mqtts:// for TLS.
    std::string url() const;

    // The CA that signed the server certificate (TLS only), and another CA that has nothing to do
    // with it: a client that trusts only the second fails the TLS check.
    const std::string& caFile() const { return caFile_; }
    const std::string& otherCaFile() const { return otherCaFile_; }

    // The one user a broker with credentials lets in.
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }

    // Its folder (configuration, certificates, password file, log); removed by the destructor.
    const std::string& folder() const { return folder_; }
    // Everything it logged so far.
    std::string log() const;
    // Where its log ends now: the `from` of a later wait for what it logs after now.
    std::size_t logMark() const;
    // Waits until, in what it logged from `from` on, a client subscribed to a filter that `topic`
    // matches: from then on that client gets what is published on `topic`.
    bool waitForSubscription(const std::string& topic, std::size_t from,
                             std::chrono::milliseconds timeout = std::chrono::seconds(15)) const;

private:
    void writeConfiguration();
    void makeCertificates();
    void makePasswordFile();
    bool tryStart(std::string& why);
    [[noreturn]] void fail(const std::string& what) const;

    Options options_;
    std::string host_ = "127.0.0.1";
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
    std::string caFile_;
    std::string otherCaFile_;
    std::string username_;
    std::string password_;
};

} // namespace velkast::test

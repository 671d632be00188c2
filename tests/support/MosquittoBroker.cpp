/*
 * Runs one mosquitto process per object and ties the process, its port and its temporary folder to
 * the object's life. The constructor makes certificates and passwords first, then picks a port,
 * then writes the configuration, because each step's results go into the next. tryStart() forks
 * the broker and polls until it accepts a TCP connection or ends; start() and the constructor turn
 * its failure into a MosquittoError that carries the log. pid_ is the shared state: positive from
 * the fork until the process is reaped, and -1 otherwise.
 */
#include "MosquittoBroker.h"

#include "BrokerSupport.h"
#include "Loopback.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velkast::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* mosquittoProgram = "/usr/sbin/mosquitto";
constexpr const char* fleetConfiguration = VELKAST_FLEET_BROKER_CONFIGURATION;
// Generous: the broker starts in a few milliseconds, but the machine may be loaded.
constexpr std::chrono::seconds patience{20};

// mkdtemp replaces the six X in place, so the pattern string itself becomes the folder's path. An
// empty TMPDIR counts as unset.
std::string temporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkast-mosquitto-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw MosquittoError("cannot make a folder for mosquitto: " + std::string(std::strerror(errno)));
    return pattern;
}

void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // A file that could not be opened ends up here too: the stream has failed by then, and the
    // write before it did nothing.
    if (!file.flush())
        throw MosquittoError("cannot write " + path);
}

// One TCP connect, closed again without any MQTT packet. A refusal is an ordinary false, so that
// tryStart() can poll with it.
bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback(port);
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Runs a program in `folder` to its end; its output goes to `outputFile`, and to the error if it fails.
void run(std::vector<std::string> argv, const std::string& folder, const std::string& outputFile)
{
    // The pointers refer to the strings of argv, a copy owned by this call, and are collected
    // before the fork so that the child allocates nothing.
    std::vector<char*> cargv;
    for (std::string& argument : argv)
        cargv.push_back(argument.data());
    cargv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw MosquittoError("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Appending keeps the output of earlier commands that share the file, as the openssl steps
        // do; an error then shows all of it.
        const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(out, STDERR_FILENO) < 0 ||
            ::chdir(folder.c_str()))
            ::_exit(126);
        ::execvp(cargv[0], cargv.data());
        ::_exit(127);
    }
    int status = 0;
    // A signal handled by this process can interrupt the wait; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The child exits with 126 when its setup fails and 127 when the program cannot be executed.
    // The message prints the raw wait status, where an exit code is shifted by 8 bits: 127 shows
    // as 32512.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string command;
        for (const char* argument : cargv)
            if (argument)
                command += std::string(command.empty() ? "" : " ") + argument;
        throw MosquittoError(command + " failed (wait status " + std::to_string(status) +
                             "): " + readWholeFile(outputFile));
    }
}

// Extensions for the certificates: a CA that signs, and a server certificate for 127.0.0.1 only.
constexpr const char* opensslConfiguration = R"([req]
distinguished_name = name
prompt = no
[name]
CN = unused
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
)";

} // namespace

MosquittoBroker::MosquittoBroker() : MosquittoBroker(Options{})
{
}

MosquittoBroker::MosquittoBroker(Options options) : options_(options), folder_(temporaryFolder())
{
    try {
        if (options_.tls)
            makeCertificates();
        if (options_.credentials)
            makePasswordFile();
        port_ = freeLoopbackPort();
        writeConfiguration();
        // Everything is ready by now, and a later start() uses this same port and configuration.
        if (!options_.startNow)
            return;
        // Another program may take the free port before the broker binds it: then another port.
        std::string why;
        for (int attempt = 0; !tryStart(why); ++attempt) {
            // attempt is 0 after the first failure, so the fifth failed start is the last. Any
            // cause other than a taken port gives up at once, since another port would not help.
            if (attempt == 4 || log().find("Address already in use") == std::string::npos)
                fail(why);
            port_ = freeLoopbackPort();
            // The listener line holds the port, so the file is written again for each new one.
            writeConfiguration();
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the process and the folder are
        // removed here. The process goes first, as it works in that folder.
        stop();
        std::filesystem::remove_all(folder_);
        throw;
    }
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(folder_, ignored);
}

std::string MosquittoBroker::url() const
{
    return (options_.tls ? "mqtts://" : "mqtt://") + host_ + ":" + std::to_string(port_);
}

std::string MosquittoBroker::log() const
{
    // mosquitto.out holds the process's stdout and stderr, where a failure before the log file is
    // open would show.
    return readWholeFile(folder_ + "/mosquitto.log") + readWholeFile(folder_ + "/mosquitto.out");
}

std::size_t MosquittoBroker::logMark() const
{
    // Measures mosquitto.log alone, the same text that waitForSubscription() searches, so the
    // offset fits there.
    return readWholeFile(folder_ + "/mosquitto.log").size();
}

bool MosquittoBroker::waitForSubscription(const std::string& topic, std::size_t from,
                                          std::chrono::milliseconds timeout) const
{
    // mosquitto logs each subscription it takes as "<time>: <client> <QoS> <filter>".
    static const std::regex subscription(R"(^\S+: \S+ \d (\S+)$)");
    // Passes a function rather than the text, so that the log can be read afresh while waiting.
    // The pattern needs a timestamp without blanks, which log_timestamp_format provides: in
    // "12:34:56: probe 1 a/b" it captures "a/b".
    return waitForLoggedSubscription([this] { return readWholeFile(folder_ + "/mosquitto.log"); },
                                     subscription, topic, from, timeout);
}

void MosquittoBroker::fail(const std::string& what) const
{
    throw MosquittoError("mosquitto on port " + std::to_string(port_) + ": " + what + "\n--- its log ---\n" +
                         log());
}

void MosquittoBroker::writeConfiguration()
{
    std::string text;
    // Started by root, mosquitto would become the user mosquitto, who cannot enter this folder: it
    // stays root then. An ordinary user's mosquitto ignores the setting.
    if (::geteuid() == 0)
        text += "user root\n";
    text += "persistence false\n"
            "log_dest file " +
            folder_ +
            "/mosquitto.log\n"
            "log_type all\n"
            "log_timestamp_format %H:%M:%S\n"
            "per_listener_settings false\n";
    // As a site's broker should be set: the lines a fleet's broker is given.
    if (options_.fleetSettings) {
        const std::string fleet = readWholeFile(fleetConfiguration);
        if (fleet.empty())
            throw MosquittoError(std::string("cannot read ") + fleetConfiguration);
        // Added as it stands, so the file must end with a newline or its last line would run into
        // the next setting.
        text += fleet;
    }
    text += options_.credentials ? "allow_anonymous false\npassword_file " + folder_ + "/passwords\n"
                                 : "allow_anonymous true\n";
    text += "listener " + std::to_string(port_) + " " + host_ + "\n";
    if (options_.tls)
        text += "cafile " + caFile_ + "\ncertfile " + folder_ + "/server.crt\nkeyfile " + folder_ +
                "/server.key\n";
    // Comes after the listener line, so listener options in it apply to this listener until it
    // opens another.
    text += options_.extraConfiguration;
    writeFile(folder_ + "/mosquitto.conf", text);
}

void MosquittoBroker::makeCertificates()
{
    const std::string configuration = folder_ + "/openssl.cnf";
    const std::string output = folder_ + "/openssl.out";
    writeFile(configuration, opensslConfiguration);
    // The option -nodes leaves the private keys unencrypted, so neither openssl nor the broker
    // asks for a passphrase.
    const std::vector<std::string> newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                          "-nodes"};
    // openssl runs inside folder_, so the names given to it are relative; the returned path
    // includes the folder for use from elsewhere.
    auto makeCa = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> argv{"openssl",     "req",         "-x509", "-config",
                                      configuration, "-extensions", "ca"};
        argv.insert(argv.end(), newKey.begin(), newKey.end());
        argv.insert(argv.end(),
                    {"-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj", subject});
        run(argv, folder_, output);
        return folder_ + "/" + name + ".crt";
    };
    caFile_ = makeCa("ca", "/CN=Velkast test CA");
    otherCaFile_ = makeCa("other-ca", "/CN=Velkast unrelated CA");
    std::vector<std::string> request{"openssl", "req", "-new", "-config", configuration};
    request.insert(request.end(), newKey.begin(), newKey.end());
    request.insert(request.end(), {"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    run(request, folder_, output);
    // Needs ca.crt, ca.key and server.csr from the steps above. The extensions come from the
    // [server] section, whose subjectAltName lets a client verify the address 127.0.0.1.
    run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-set_serial",
         "2", "-days", "2", "-extfile", configuration, "-extensions", "server", "-out", "server.crt"},
        folder_, output);
}

void MosquittoBroker::makePasswordFile()
{
    username_ = "velkast";
    // Blanks and signs, so that a client that trims or splits the password is caught.
    password_ = "pass word:5$!";
    // With -c the file is created, and with -b the password is taken from the arguments instead of
    // a prompt.
    run({"mosquitto_passwd", "-b", "-c", folder_ + "/passwords", username_, password_}, folder_,
        folder_ + "/mosquitto_passwd.out");
}

// True once the port accepts a connection. False means that the process has been reaped, pid_ is
// -1 and `why` tells the reason; a failed fork throws instead.
bool MosquittoBroker::tryStart(std::string& why)
{
    // The paths are built before the fork because allocating in the child could deadlock on a lock
    // that another thread held.
    const std::string configuration = folder_ + "/mosquitto.conf";
    const std::string output = folder_ + "/mosquitto.out";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads. The broker ends with
        // the thread that started it, should the test process die without its destructor.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died before prctl took effect, no signal would ever come; a changed
        // parent pid reveals that.
        if (::getppid() != parent)
            ::_exit(126);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (in < 0 || out < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(out, STDERR_FILENO) < 0 || ::chdir(folder_.c_str()) != 0)
            ::_exit(126);
        ::execl(mosquittoProgram, mosquittoProgram, "-c", configuration.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Set before polling, so that stop() can end the process if the deadline passes.
    pid_ = pid;
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline) {
        int status = 0;
        // WNOHANG gives 0 while the broker runs, and its pid once it has ended and been reaped.
        // Checking this first reports an early exit without waiting for the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            why = WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                                    : "it ended by signal " + std::to_string(WTERMSIG(status));
            return false;
        }
        if (acceptsConnections(port_))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    why = "it did not accept connections within " + std::to_string(patience.count()) + " s";
    return false;
}

std::string MosquittoBroker::howItEnded()
{
    int status = 0;
    // Gives a result once: reaping clears pid_, so a second call returns an empty string.
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_)
        return {};
    pid_ = -1;
    return WIFEXITED(status) ? "it exited with status " + std::to_string(WEXITSTATUS(status))
                             : "it was ended by signal " + std::to_string(WTERMSIG(status));
}

void MosquittoBroker::start()
{
    // running() only looks at pid_, which is cleared when stop(), howItEnded() or tryStart() reaps
    // the process.
    if (running())
        return;
    std::string why;
    if (!tryStart(why))
        fail(why);
}

void MosquittoBroker::stop()
{
    // Makes repeated calls harmless, and keeps kill from getting -1, which would signal every
    // process it may.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + patience;
    int status = 0;
    // Any result other than 0 ends the loop: the process was reaped, or there is nothing to wait
    // for.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // SIGKILL cannot be caught or ignored, so the wait before this can block without a
            // deadline.
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
}

} // namespace velkast::test

// velkast-ctl serve under a service manager: the notifications systemd's Type=notify and WatchdogSec
// rely on, received on a datagram socket of the test's own that stands in for systemd's; and the
// repository's unit file as systemd reads it.
#include "CtlProgram.h"
#include "MosquittoBroker.h"
#include "MqttProbe.h"
#include "Simulator.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

using namespace velkast;
using namespace std::chrono_literals;

namespace {

// A datagram socket at a path, as systemd's NOTIFY_SOCKET is.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path) : path_(path.toStdString())
    {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }

    // Every notification that comes within `wait`, until one holds `until`.
    std::vector<std::string> receive(std::chrono::milliseconds wait, const std::string& until = {})
    {
        std::vector<std::string> got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) != 1)
                return got;
            char text[4096];
            const ssize_t size = ::recv(fd_, text, sizeof text, 0);
            if (size > 0)
                got.emplace_back(text, std::size_t(size));
            if (!until.empty() && !got.empty() && got.back().find(until) != std::string::npos)
                return got;
        }
    }

private:
    std::string path_;
    int fd_ = -1;
};

std::size_t countOf(const std::vector<std::string>& notes, const std::string& text)
{
    std::size_t count = 0;
    for (const std::string& note : notes)
        count += note.find(text) != std::string::npos ? 1u : 0u;
    return count;
}

} // namespace

TEST(ServeService, ReadyOnceThePortIsOpenAndTheBrokerTookItWatchdogFromTheEventLoop)
{
    QTemporaryDir folder;
    NotifySocket notify(folder.filePath(QStringLiteral("notify")));
    test::MosquittoBroker::Options down;
    down.startNow = false;
    test::MosquittoBroker broker(down);
    test::Simulator sim;
    test::CtlProgram ctl;
    ctl.settings({{3, sim.link()}});

    QProcess serve;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromStdString(notify.path()));
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000")); // a ping every 0.1 s
    serve.setProcessEnvironment(environment);
    serve.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    serve.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    serve.start(ctl.executable(), {"serve", "--station", "svc", "--port", "COM3", "--broker",
                                   QString::fromStdString(broker.url()), "--no-discovery"});
    ASSERT_TRUE(serve.waitForStarted(10000));

    // The broker is not there yet: the event loop runs and pings, but serve is not ready.
    const std::vector<std::string> before = notify.receive(1500ms);
    EXPECT_GE(countOf(before, "WATCHDOG=1"), 3u);
    EXPECT_EQ(countOf(before, "READY=1"), 0u);

    broker.start();
    const std::vector<std::string> after = notify.receive(test::MqttProbe::patience, "READY=1");
    ASSERT_EQ(countOf(after, "READY=1"), 1u);
    // Ready means online: the status is on the broker by then.
    test::MqttProbe probe(broker);
    EXPECT_EQ(probe.retained("velkast/svc/status")["velkast/svc/status"], "online");

    ::kill(pid_t(serve.processId()), SIGTERM);
    const std::vector<std::string> end = notify.receive(10s, "STOPPING=1");
    EXPECT_EQ(countOf(end, "STOPPING=1"), 1u);
    EXPECT_EQ(countOf(end, "READY=1"), 0u);
    ASSERT_TRUE(serve.waitForFinished(10000));
    EXPECT_EQ(serve.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(serve.exitCode(), 0);
}

// systemd reads the unit as it is in the repository, with this build's program in ExecStart.
TEST(ServeService, TheUnitFileIsOneSystemdTakes)
{
    const QString analyze = QStringLiteral("/usr/bin/systemd-analyze");
    if (!QFile::exists(analyze))
        GTEST_SKIP() << "systemd-analyze is not installed";
    QFile unit(QStringLiteral(VELKAST_SERVE_UNIT));
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    QByteArray text = unit.readAll();
    ASSERT_TRUE(text.contains("ExecStart=/opt/velkast/velkast-ctl serve --station %i"));
    text.replace("/opt/velkast/velkast-ctl", VELKAST_CTL_EXECUTABLE);
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("velkast-serve@check.service"));
    QFile written(copy);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write(text);
    written.close();

    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    // The man page its Documentation= names comes with the package; a build tree has none installed.
    verify.start(analyze, {"verify", "--man=no", copy});
    ASSERT_TRUE(verify.waitForFinished(60000));
    const QString said = QString::fromUtf8(verify.readAll());
    EXPECT_EQ(verify.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains(QLatin1String("velkast-serve"))) << said.toStdString();
}

#pragma once

// What serve's tests share: one station's topics, and one velkast-ctl serve as a child process.

#include "CtlProgram.h"
#include "Topics.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

namespace velkast::test {

// The topics of one station.
struct Station {
    std::string id = "north";
    std::string base = "velkast";
    std::string prefix = "homeassistant";

    std::string root() const { return base + "/" + id; }
    std::string status() const { return root() + "/status"; }
    std::string link() const { return root() + "/link"; }
    std::string output(int n) const { return root() + "/output/" + std::to_string(n); }
    std::string set(int n) const { return output(n) + "/set"; }
    std::string response() const { return root() + "/response"; }
    std::string state() const { return root() + "/state"; }
    std::string log() const { return root() + "/log"; }
    // As serve names them: from the station's name and, for another base topic than the default, the
    // base too.
    ctl::serve::Topics topics() const
    {
        return ctl::serve::Topics(QString::fromStdString(base), QString::fromStdString(id),
                                  QString::fromStdString(prefix));
    }
    std::string deviceId() const { return topics().deviceId().toStdString(); }
    std::string discovery(int n) const { return topics().discovery(n).toStdString(); }
    std::string discovery(const char* component, const char* object) const
    {
        return topics().discovery(QLatin1String(component), QLatin1String(object)).toStdString();
    }
};

// One velkast-ctl serve. Its output goes to files, so that a test that blocks on the broker never
// blocks it on a full pipe; a crash or a sanitizer's report stays readable.
class Serve {
public:
    Serve(const CtlProgram& ctl, const QStringList& arguments,
          const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
        : arguments_(arguments)
    {
        process_.setStandardOutputFile(folder_.filePath(QStringLiteral("stdout")));
        process_.setStandardErrorFile(folder_.filePath(QStringLiteral("stderr")));
        process_.setProcessEnvironment(environment);
        // Never outlives the test process, however that ends.
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(ctl.executable(), QStringList{QStringLiteral("serve")} + arguments);
        EXPECT_TRUE(process_.waitForStarted(10000)) << "velkast-ctl serve did not start";
    }

    ~Serve()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    pid_t pid() const { return pid_t(process_.processId()); }
    void signal(int number)
    {
        ended_ = true;
        ::kill(pid(), number);
    }
    bool running() { return !process_.waitForFinished(0) && process_.state() != QProcess::NotRunning; }
    // Its exit status, -1 when a signal ended it, nothing when it is still running after `wait`.
    std::optional<int> waitForExit(std::chrono::milliseconds wait = std::chrono::seconds(30))
    {
        ended_ = true;
        if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(int(wait.count())))
            return std::nullopt;
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    bool endedByTheTest() const { return ended_; }

    QString errors() const { return read(QStringLiteral("stderr")); }
    QString output() const { return read(QStringLiteral("stdout")); }
    QString describe() const
    {
        return QStringLiteral("serve %1\n--- stdout ---\n%2--- stderr ---\n%3")
            .arg(arguments_.join(u' '), output(), errors());
    }

private:
    QString read(const QString& name) const
    {
        QFile file(folder_.filePath(name));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QStringList arguments_;
    QTemporaryDir folder_;
    QProcess process_;
    bool ended_ = false;
};

} // namespace velkast::test

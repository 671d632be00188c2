#pragma once

#include <QString>

#include <sys/types.h>

namespace velkast::test {

// A private Xvfb server for the tests, started before the QGuiApplication that
// reads its screen and stopped when the tests end.
class XServer {
public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const QString& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    QString display_;
};

// Runs the tests that InitGoogleTest has taken in, on a private X server with Qt's xcb platform
// and a private runtime folder where the machine has none; the tests' result, or 1 when no server
// could be started.
int runTestsOnPrivateXServer(int argc, char** argv);

} // namespace velkast::test

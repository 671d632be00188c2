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

private:
    pid_t pid_ = -1;
    QString display_;
};

} // namespace velkast::test

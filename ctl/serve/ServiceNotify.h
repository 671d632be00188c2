#pragma once

#include <QObject>
#include <QTimer>

namespace velkast::ctl::serve {

// Tells the service manager how serve is doing: ready once the port is open and the broker took it,
// stopping when it ends, and the watchdog's pings from the event loop, so that a stuck loop is
// noticed. Without a service manager, or where there is none (Windows), it does nothing.
class ServiceNotify : public QObject {
public:
    explicit ServiceNotify(QObject* parent = nullptr);

    void ready();
    void stopping();

private:
    QTimer watchdog_;
};

} // namespace velkast::ctl::serve

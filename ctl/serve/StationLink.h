#pragma once

// StationLink     the station's port: open, lost, opened again every reopenEvery
//   open          opens the port now; throws its Failure, as openPort does
//   isOpen        open and not lost: what the station may press and publish from
//   held          the Link still held, lost or not (until the pump drops it)
//   failure       why the port is not open
//   lose          takes a loss: the port is not open from now on, for that cause
//   dropIfLost    closes a lost Link and starts trying to open it again
//   stop          ends a wait on the Link at once
//   close         closes the port and tries no more

#include "Failure.h"
#include "Link.h"
#include "PortChoice.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velkast::ctl::serve {

class StationLink : public QObject {
public:
    static constexpr std::chrono::seconds reopenEvery{2};

    StationLink(PortChoice port, std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~StationLink() override;

    void open();
    bool isOpen() const { return link_ && !lost_; }
    Link* held() const { return link_.get(); }
    const std::optional<Failure>& failure() const { return failure_; }
    void lose(const Failure& failure);
    void dropIfLost();
    void stop();
    void close();

    std::function<void(const ReceivedLine&)> onLine;
    std::function<void(const QString& text, const QDateTime& time)> onSent;
    std::function<void(const Failure&)> onLost; // the device went away while no press waited on it
    std::function<void()> onBack;               // open again after a loss

private:
    void openLink();
    void tryReopen();

    PortChoice port_;
    std::chrono::milliseconds timeout_;
    std::unique_ptr<Link> link_;
    std::optional<Failure> failure_;
    QTimer reopen_;
    bool lost_ = false; // the device went away: the Link goes at the next pump
    bool closed_ = false;
};

} // namespace velkast::ctl::serve

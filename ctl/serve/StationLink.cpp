/*
 * Keeps the port open across losses. lose only marks the loss, so code still running on the Link
 * keeps a valid object; dropIfLost later destroys the Link and starts the timer, whose tries go on
 * until openLink succeeds. stop and close end them for good.
 */
#include "StationLink.h"

#include "PortError.h"
#include "PortFailure.h"

#include <exception>
#include <utility>

namespace velkast::ctl::serve {

StationLink::StationLink(PortChoice port, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), port_(std::move(port)), timeout_(timeout)
{
    reopen_.setInterval(reopenEvery);
    connect(&reopen_, &QTimer::timeout, this, [this] { tryReopen(); });
}

StationLink::~StationLink() = default;

void StationLink::open()
{
    // A failure here goes to the caller and starts no timer.
    openLink();
}

void StationLink::openLink()
{
    auto link = std::make_unique<Link>(port_.devices, timeout_);
    // Held for long: nothing is recorded, every line goes out as it comes.
    link->setRecording(false);
    link->setOnLine([this](const ReceivedLine& line) {
        if (onLine)
            onLine(line);
    });
    link->setOnSent([this](const QString& text, const QDateTime& time) {
        if (onSent)
            onSent(text, time);
    });
    link->setOnLost([this](const serial::PortError& error) {
        if (onLost)
            onLost(portFailure(port_, error));
    });
    openPort(*link, port_);
    // Reached only if openPort did not throw: a failed try leaves link_ and failure_ as they were.
    link_ = std::move(link);
    failure_.reset();
}

void StationLink::tryReopen()
{
    if (link_ || closed_)
        return;
    try {
        openLink();
    } catch (const Failure& failure) {
        // The timer runs on, so the next try comes 2 s later.
        failure_ = failure;
        return;
    } catch (const std::exception& error) {
        // Never out through the event loop: tried again at the next turn.
        failure_ = Failure{Outcome::Io, QString::fromLocal8Bit(error.what())};
        return;
    }
    // The timer repeats until stopped.
    reopen_.stop();
    if (onBack)
        onBack();
}

void StationLink::lose(const Failure& failure)
{
    lost_ = true;
    failure_ = failure;
}

void StationLink::dropIfLost()
{
    if (!lost_)
        return;
    lost_ = false;
    if (link_)
        link_->close();
    link_.reset();
    // After stop, a lost Link is still released but not reopened.
    if (!closed_)
        reopen_.start();
}

void StationLink::stop()
{
    closed_ = true;
    reopen_.stop();
    if (link_)
        link_->stop();
}

void StationLink::close()
{
    closed_ = true;
    reopen_.stop();
    if (link_)
        link_->close();
    link_.reset();
}

} // namespace velkast::ctl::serve

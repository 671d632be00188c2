#include "Link.h"

#include "LineAssembler.h"
#include "OutputCommand.h"
#include "PortError.h"
#include "TApdComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <utility>

namespace velkast::ctl {

Link::Link(serial::DeviceResolver devices, std::chrono::milliseconds answerTime, QObject* parent)
    : QObject(parent), port_(new serial::TApdComPort(this, std::move(devices))),
      exchange_(protocol::Times{protocol::Times{}.reply, answerTime})
{
    // Handlers run inside the event loop: nothing may be thrown across it.
    connect(port_, &serial::TApdComPort::OnTriggerAvail, this, [this](serial::TApdComPort*, quint16 count) {
        try {
            onBytes(count);
        } catch (...) {
            failure_ = std::current_exception();
        }
        wake();
    });
    connect(port_, &serial::TApdComPort::OnDeviceLost, this,
            [this](serial::TApdComPort*, const serial::PortError& error) { onLost(error); });
    clock_.start();
}

protocol::ExchangeTime Link::now() const
{
    return std::chrono::duration_cast<protocol::ExchangeTime>(
        std::chrono::nanoseconds(clock_.nsecsElapsed()));
}

Link::~Link() = default;

void Link::open(quint16 comNumber)
{
    port_->setComNumber(comNumber);
    // As the window's OPEN sets them.
    port_->setLine(serial::radioLine);
    port_->setOpen(true);
    port_->FlushInBuffer();
}

void Link::close()
{
    ++ownWaits_;
    const auto done = qScopeGuard([this] { --ownWaits_; });
    // A stop asked for before lets the queued bytes go all the same: a command is never cut short.
    // Another stop while they go ends the wait.
    const bool stoppedBefore = std::exchange(stopped_, false);
    // A stop from before close() is put back, and one that came during it is kept.
    const auto restore = qScopeGuard([&] { stopped_ = stopped_ || stoppedBefore; });
    if (port_->OutBuffUsed() > 0) {
        // Nothing signals the queue running empty: look every few milliseconds.
        QTimer look;
        connect(&look, &QTimer::timeout, this, [this] { wake(); });
        look.start(5);
        // Two seconds at most: after that the port is closed even if bytes are still queued.
        runUntil([this] { return port_->OutBuffUsed() == 0; }, std::chrono::seconds(2));
    }
    port_->setOpen(false);
}

void Link::onBytes(quint16 count)
{
    resBuf_.take(
        count, [this] { return port_->GetChar(); },
        [this](const protocol::Line& line) {
            ReceivedLine received;
            received.time = QDateTime::currentDateTime();
            received.text = receive::logText(line);
            received.cut = line.end == protocol::LineEnd::Bound;
            received.meaning = protocol::meaningOf(line);
            if (recording_)
                received_ << received.text;
            // The exchange takes the line before onLine_ is called, so a handler that looks at
            // exchange() sees its effect.
            exchange_.lineReceived(line, now());
            heard_ = true;
            if (onLine_)
                onLine_(received);
        });
}

void Link::onLost(const serial::PortError& error)
{
    // Otherwise the loss is kept and thrown by the wait that is running, or by the next one if
    // none is.
    if (ownWaits_ == 0 && onLost_)
        return onLost_(error);
    failure_ = std::make_exception_ptr(error);
    wake();
}

void Link::wake()
{
    if (loop_ && (failure_ || stopped_ || (done_ && done_())))
        loop_->quit();
}

void Link::stop()
{
    stopped_ = true;
    wake();
}

void Link::runUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout)
{
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (timeout)
        timer.start(*timeout);
    done_ = done;
    loop_ = &loop;
    // Checked before the loop starts: a condition that already holds may bring no further wake(),
    // and a wait without a timeout would then not end.
    if (!failure_ && !stopped_ && !done())
        loop.exec();
    loop_ = nullptr;
    done_ = nullptr;
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Link::takeWhatArrived()
{
    QCoreApplication::processEvents();
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Link::waitForVerdict(int output, bool untilResendable)
{
    protocol::SwitchExchange& exchange = exchange_;
    for (;;) {
        exchange.timePassed(now());
        if (stopped_ || exchange.verdict(output) != protocol::Outcome::Waiting ||
            (untilResendable && exchange.mayResend(output)))
            return;
        // While a verdict is awaited, a deadline lies ahead: the command's answer time at the latest.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(exchange.nextDeadline().value_or(now()) - now(), protocol::ExchangeTime{}));
        heard_ = false;
        runUntil([this] { return heard_; }, wait);
    }
}

PressResult Link::press(int output, int retries)
{
    ++ownWaits_;
    const auto done = qScopeGuard([this] { --ownWaits_; });
    protocol::SwitchExchange& exchange = exchange_;
    PressResult result;
    result.output = output;
    const std::string text = protocol::commandText(output);
    const QString line = QString::fromLatin1(protocol::commandLine(text));

    protocol::ExchangeTime sentAt{};
    for (int attempt = 1; attempt <= retries + 1 && !stopped_; ++attempt) {
        // What has arrived by now comes first: before the first command it answers nothing of ours,
        // and before a resend a late reply or answer-back may show that the command went out.
        takeWhatArrived();
        if (attempt > 1 && !exchange.mayResend(output))
            break;
        // A partial line is dropped before each command, as the window drops it.
        resBuf_.clear();
        sentAt = now();
        exchange.commandSent(output, sentAt);
        port_->PutString(line);
        if (recording_)
            sent_ << QString::fromLatin1(text);
        if (onSent_)
            onSent_(QString::fromLatin1(text), QDateTime::currentDateTime());
        result.attempts = attempt;
        waitForVerdict(output, attempt <= retries);
        if (!exchange.mayResend(output))
            break;
    }
    if (!stopped_)
        waitForVerdict(output, false);

    result.outcome = exchange.verdict(output);
    // Only stop() ends the wait before the verdict.
    if (result.outcome == protocol::Outcome::Waiting)
        result.outcome = protocol::Outcome::Interrupted;
    if (result.outcome == protocol::Outcome::Confirmed) {
        result.on = exchange.on(output);
        result.roundTripMs =
            std::chrono::duration<double, std::milli>(exchange.answeredAt(output) - sentAt).count();
    }
    return result;
}

void Link::watch(const std::function<void(const ReceivedLine&)>& onLine)
{
    ++ownWaits_;
    auto kept = std::exchange(onLine_, onLine);
    const auto restore = qScopeGuard([&] {
        onLine_ = std::move(kept);
        --ownWaits_;
    });
    // The condition never holds and no time is set, so a stop or a failure ends this; the guard
    // puts the former handler back in both cases.
    runUntil([] { return false; }, std::nullopt);
}

} // namespace velkast::ctl

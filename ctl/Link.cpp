#include "Link.h"

#include "LineAssembler.h"
#include "OutputCommand.h"
#include "Outputs.h"
#include "PortError.h"
#include "TApdComPort.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace velkast::ctl {

Link::Link(serial::DeviceResolver devices, QObject* parent)
    : QObject(parent), port_(new serial::TApdComPort(this, std::move(devices)))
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
            [this](serial::TApdComPort*, const QString& reason) { onLost(reason); });
}

Link::~Link() = default;

void Link::open(quint16 comNumber)
{
    port_->setComNumber(comNumber);
    port_->setBaud(19200);
    port_->setDataBits(8);
    port_->setStopBits(1);
    port_->setParity(serial::pNone);
    port_->setOpen(true);
}

void Link::close()
{
    if (port_->OutBuffUsed() > 0) {
        // Nothing signals the queue running empty: look every few milliseconds.
        QTimer look;
        connect(&look, &QTimer::timeout, this, [this] { wake(); });
        look.start(5);
        runUntil([this] { return port_->OutBuffUsed() == 0; }, std::chrono::seconds(2));
    }
    port_->setOpen(false);
}

void Link::onBytes(quint16 count)
{
    resBuf_.take(
        count, [this] { return port_->GetChar(); },
        [this](const protocol::Line& line, const protocol::IndicatorChanges* changes) {
            ReceivedLine received;
            received.time = QDateTime::currentDateTime();
            received.text = receive::logText(line);
            received.cut = changes == nullptr;
            if (changes)
                received.changes = *changes;
            received_ << received.text;
            if (onLine_)
                onLine_(received);
        });
}

void Link::onLost(const QString& reason)
{
    // The component names the port and device before the reason; the caller names them its own way.
    const QString named = QStringLiteral("COM%1 (").arg(port_->ComNumber());
    const qsizetype after = reason.indexOf(QStringLiteral("): "));
    const QString why = reason.startsWith(named) && after > 0 ? reason.mid(after + 3) : reason;
    failure_ = std::make_exception_ptr(
        serial::PortError(reason.toStdString(), serial::PortError::Cause::Other, why.toStdString()));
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
    if (!failure_ && !stopped_ && !done())
        loop.exec();
    loop_ = nullptr;
    done_ = nullptr;
    if (failure_)
        std::rethrow_exception(std::exchange(failure_, nullptr));
}

PressResult Link::press(int output, std::chrono::milliseconds timeout, int retries)
{
    PressResult result;
    result.output = output;
    const std::size_t index = static_cast<std::size_t>(output - 1);
    const std::string text = protocol::commandText(output);
    const QString line = QString::fromLatin1(protocol::commandLine(text));

    bool undecodable = false;
    bool sent = false; // lines before the first command answer nothing of ours
    std::optional<bool> state;
    QElapsedTimer clock;
    onLine_ = [&](const ReceivedLine& received) {
        if (!sent || received.cut)
            return;
        const protocol::IndicatorChange change = received.changes[index];
        if (change != protocol::IndicatorChange::Unchanged) {
            state = change == protocol::IndicatorChange::Lime;
            result.roundTripMs = double(clock.nsecsElapsed()) / 1e6;
        } else if (std::all_of(received.changes.begin(), received.changes.end(),
                               [](auto c) { return c == protocol::IndicatorChange::Unchanged; }) &&
                   hasAnswerBackTag(received.text.toLatin1().toStdString())) {
            undecodable = true;
        }
        // An answer-back naming other outputs only is not this one's.
    };
    const auto forget = qScopeGuard([this] { onLine_ = nullptr; });

    for (int attempt = 1; attempt <= retries + 1; ++attempt) {
        // What has arrived by now: before the first command it is no answer to it; before a resend,
        // a late answer-back to the command before makes the resend needless (it would press again).
        QCoreApplication::processEvents();
        if (state || undecodable)
            break;
        // A partial line is dropped before each command, as the window drops it.
        resBuf_.clear();
        port_->PutString(line);
        clock.start();
        sent = true;
        sent_ << QString::fromLatin1(text);
        result.attempts = attempt;
        runUntil([&] { return state.has_value(); }, timeout);
        if (state || undecodable)
            break;
    }
    if (state) {
        result.outcome = PressResult::Outcome::Confirmed;
        result.on = *state;
    } else {
        result.outcome = undecodable ? PressResult::Outcome::Undecodable : PressResult::Outcome::NoAnswer;
    }
    return result;
}

void Link::watch(const std::function<void(const ReceivedLine&)>& onLine)
{
    onLine_ = onLine;
    const auto forget = qScopeGuard([this] { onLine_ = nullptr; });
    runUntil([] { return false; }, std::nullopt);
}

} // namespace velkast::ctl

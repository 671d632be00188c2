#pragma once

#include "AnswerBack.h"
#include "PortDevices.h"
#include "Receiver.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

class QEventLoop;

namespace velkast::serial {
class TApdComPort;
}

namespace velkast::ctl {

// One received line as velkast-ctl reports it.
struct ReceivedLine {
    QDateTime time;                       // local time, when its last byte was read
    QString text;                         // as the window's log shows it
    bool cut = false;                     // completed at the line bound: logged, never an answer-back
    protocol::IndicatorChanges changes{}; // the states its answer-back names
};

// What pressing one output came to.
struct PressResult {
    enum class Outcome {
        Confirmed,   // an answer-back named the output: `on` is its state
        Undecodable, // an answer-back came, but names no output
        NoAnswer,    // none within the time-out, after the retries
    };
    int output = 0;
    int attempts = 0; // commands sent
    Outcome outcome = Outcome::NoAnswer;
    bool on = false;
    double roundTripMs = 0; // from the last command's send to its answer-back
};

// The port held as the window holds it, the commands sent as its OUT buttons send them, and the
// received bytes through the window's own receive path. Failures of the port are PortError; the
// device going away is one too.
class Link : public QObject {
public:
    explicit Link(serial::DeviceResolver devices, QObject* parent = nullptr);
    ~Link() override;

    // Opens port n (19200 baud, 8 data bits, no parity, 1 stop bit) as the window's OPEN does.
    void open(quint16 comNumber);
    // Lets every queued byte go (a command is never cut short), then closes.
    void close();

    // Sends output n's command and waits for an answer-back that names it; sends again, up to
    // `retries` more times, while none comes within the time-out. An undecodable answer-back ends
    // the wait when no good one follows within the time-out, and is not answered by a resend: the
    // remote unit did act.
    PressResult press(int output, std::chrono::milliseconds timeout, int retries);

    // Every received line, to `onLine`, until stop() or the device goes away.
    void watch(const std::function<void(const ReceivedLine&)>& onLine);
    void stop();

    // Every command text sent and every line received, in order.
    const QStringList& sent() const { return sent_; }
    const QStringList& received() const { return received_; }

private:
    void onBytes(quint16 count);
    void onLost(const QString& reason);
    // Runs the event loop until `done` holds, the time is up, stop() or a failure.
    void runUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout);
    void wake();

    serial::TApdComPort* port_; // child
    receive::Receiver resBuf_;
    QStringList sent_;
    QStringList received_;
    std::function<void(const ReceivedLine&)> onLine_;
    std::function<bool()> done_;
    QEventLoop* loop_ = nullptr;
    std::exception_ptr failure_; // from a handler, raised again outside the event loop
    bool stopped_ = false;
};

} // namespace velkast::ctl

#pragma once

#include "LineMeaning.h"
#include "PortDevices.h"
#include "Receiver.h"
#include "SwitchExchange.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

class QEventLoop;

namespace velkast::serial {
class PortError;
class TApdComPort;
} // namespace velkast::serial

namespace velkast::ctl {

// One received line as velkast-ctl reports it.
struct ReceivedLine {
    QDateTime time;                // local time, when its last byte was read
    QString text;                  // as the window's log shows it
    bool cut = false;              // completed at the line bound: logged, never an answer-back
    protocol::LineMeaning meaning; // what it says of the module and the unit
};

// What pressing one output came to.
struct PressResult {
    int output = 0;
    int attempts = 0; // commands sent
    // The exchange's verdict on the last command: Confirmed (`on` is the state), Refused, NoAnswerBack,
    // StateUnknown or Undecodable; Interrupted when stop() ended the wait.
    protocol::Outcome outcome = protocol::Outcome::NoAnswerBack;
    bool on = false;
    double roundTripMs = 0; // from the last command's send to its answer-back
};

// The port held as the window holds it, the commands sent as its OUT buttons send them, and the
// received bytes through the window's own receive path; every line read by velkast-ctl's rule and
// taken by one switch exchange from the open on. Failures of the port are PortError; the device going
// away is one too.
class Link : public QObject {
public:
    // `answerTime`: how long a command's answer-back is waited for.
    Link(serial::DeviceResolver devices, std::chrono::milliseconds answerTime, QObject* parent = nullptr);
    ~Link() override;

    // Opens port n with the radio module's line settings, as the window's OPEN does, and drops
    // whatever was received before: nothing that came then can answer a command of this Link's.
    // Throws:
    //   serial::PortError  the open failed, the port left closed; its unusable() is NoDevice, Held,
    //                      Permission or NotASerialPort, or nothing for any other failure (the line
    //                      settings refused, an input or output error)
    void open(quint16 comNumber);
    // Lets every queued byte go (a command is never cut short), then closes.
    // Throws:
    //   serial::PortError  the device went away while the bytes left; the port is closed all the same
    void close();

    // Sends output n's command and waits until the exchange can say what it came to (see
    // protocol::SwitchExchange for its rules): confirmed by an answer-back to this command, refused,
    // unknown or undecodable. Sends again, up to `retries` more times, only what never reached the
    // unit: a command the module refused, or did not reply to within its reply time. All presses of
    // one Link are one exchange, so an answer-back is counted once however many presses follow.
    // Returns: what the press came to; its outcome is Confirmed, Refused, NoAnswerBack, StateUnknown or
    //   Undecodable, or Interrupted when stop() ended the wait.
    // Throws:
    //   serial::PortError  the device went away or a read failed (unusable() nothing), or the output
    //                      buffer had no room for the command
    //   std::out_of_range  `output` is not 1 to 8
    PressResult press(int output, int retries);

    // The exchange every line and command goes through: what may be said of each output now.
    const protocol::SwitchExchange& exchange() const { return exchange_; }

    // Every received line, to `onLine`, until stop() or the device goes away.
    // Throws:
    //   serial::PortError  the device went away, or a read failed
    void watch(const std::function<void(const ReceivedLine&)>& onLine);

    // For a program that holds the port for long: every received line and every command text sent,
    // whenever it happens (during press() too), and the device going away while the Link waits for
    // nothing (during a wait of its own, press() and watch() throw it). With recording off, sent()
    // and received() stay empty, so that nothing grows.
    void setOnLine(std::function<void(const ReceivedLine&)> onLine) { onLine_ = std::move(onLine); }
    void setOnSent(std::function<void(const QString& text, const QDateTime& time)> onSent)
    {
        onSent_ = std::move(onSent);
    }
    void setOnLost(std::function<void(const serial::PortError&)> onLost) { onLost_ = std::move(onLost); }
    void setRecording(bool recording) { recording_ = recording; }
    void stop();
    bool stopped() const { return stopped_; }

    // Every command text sent and every line received, in order.
    const QStringList& sent() const { return sent_; }
    const QStringList& received() const { return received_; }

private:
    void onBytes(quint16 count);
    void onLost(const serial::PortError& error);
    // Runs the event loop until `done` holds, the time is up, stop() or a failure.
    void runUntil(const std::function<bool()>& done, std::optional<std::chrono::milliseconds> timeout);
    void wake();
    // Handles what has arrived by now, raising a failure that came with it.
    void takeWhatArrived();
    void waitForVerdict(int output, bool untilResendable);
    protocol::ExchangeTime now() const;

    serial::TApdComPort* port_; // child
    receive::Receiver resBuf_;
    QStringList sent_;
    QStringList received_;
    std::function<void(const ReceivedLine&)> onLine_;
    std::function<void(const QString&, const QDateTime&)> onSent_;
    std::function<void(const serial::PortError&)> onLost_;
    bool recording_ = true;
    int ownWaits_ = 0; // press(), close() or watch() running
    QElapsedTimer clock_;
    protocol::SwitchExchange exchange_;
    bool heard_ = false; // a line arrived since the last look
    std::function<bool()> done_;
    QEventLoop* loop_ = nullptr;
    std::exception_ptr failure_; // from a handler, raised again outside the event loop
    bool stopped_ = false;
};

} // namespace velkast::ctl

/*
 * Reads one client's socket when the event loop reports bytes, has the assembler cut them into
 * frames, and hands each whole frame to onFrame. A departure, a stream fault or a run-out idle
 * timer goes through over, which tells onOver and then closes. A socket_ of -1 marks the client
 * closed, and each entry point checks it first.
 */
#include "ModbusClient.h"

#include "ModbusSocket.h"

#include <QSocketNotifier>

#include <array>
#include <utility>
#include <vector>

namespace velkast::ctl::serve {

namespace {

// At most this much of one client is read at a turn of the event loop, so that a flood from one
// leaves the others their turns.
constexpr std::size_t readAtOnce = 4096;

QString faultText(modbus::StreamFault fault)
{
    switch (fault) {
    case modbus::StreamFault::ProtocolId:
        return QStringLiteral("a frame whose protocol id is not Modbus's");
    case modbus::StreamFault::Length:
        return QStringLiteral("a frame whose length Modbus does not allow");
    }
    return {};
}

} // namespace

ModbusClient::ModbusClient(quint64 id, int socket, QString peer, std::chrono::milliseconds idle,
                           QObject* parent)
    : QObject(parent), id_(id), socket_(socket), peer_(std::move(peer)),
      notifier_(new QSocketNotifier(qintptr(socket), QSocketNotifier::Read, this))
{
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readable(); });
    idle_.setSingleShot(true);
    idle_.setInterval(idle);
    connect(&idle_, &QTimer::timeout, this, [this] { idleOver(); });
    idle_.start();
}

ModbusClient::~ModbusClient()
{
    close();
}

void ModbusClient::close()
{
    if (socket_ < 0)
        return;
    // Disabled before the socket closes, since the system may give the same descriptor number to
    // the next connection.
    notifier_->setEnabled(false);
    idle_.stop();
    closeSocket(std::exchange(socket_, -1));
}

void ModbusClient::readable()
{
    if (closed())
        return;
    std::array<std::uint8_t, readAtOnce> bytes;
    const ReadResult read = readSome(socket_, bytes.data(), bytes.size());
    std::vector<modbus::Frame> frames;
    const std::optional<modbus::StreamFault> fault = frames_.push(bytes.data(), read.count, frames);
    // Bytes of an unfinished frame do not restart the idle time, so a client that trickles them
    // still runs out.
    if (!frames.empty())
        idle_.start();
    for (const modbus::Frame& frame : frames) {
        // onFrame may have closed this client, as a reply that cannot go does; the frames left are
        // then dropped.
        if (closed())
            return;
        if (onFrame)
            onFrame(*this, frame);
    }
    if (closed())
        return;
    // Checked after the loop, so the whole frames that came along with the fault are handled
    // first.
    if (fault)
        return over(faultText(*fault), false);
    if (read.over)
        over(frames_.partial() ? QStringLiteral("it left mid-frame") : QStringLiteral("it left"), true);
}

void ModbusClient::idleOver()
{
    if (closed())
        return;
    if (waiting > 0) {
        // The timer is single-shot and has to be started again by hand, or the client would never
        // be timed again after its write.
        idle_.start();
        return;
    }
    over(QStringLiteral("no whole request for %1 s").arg(idle_.interval() / 1000), true);
}

void ModbusClient::over(const QString& why, bool routine)
{
    // Told before the close, while the socket is still open. If onOver closes the client itself,
    // the close below does nothing.
    if (onOver)
        onOver(*this, why, routine);
    close();
}

} // namespace velkast::ctl::serve

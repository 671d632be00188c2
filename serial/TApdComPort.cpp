#include "TApdComPort.h"

#include "OpenRefusal_p.h"
#include "TApdComPortPlatform_p.h"

#include <QSerialPort>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace velkast::serial {

namespace {

// `device` empty: the port has no device open or found for it.
PortError portError(quint16 comNumber, const QString& device, const QString& reason,
                    std::optional<Unusable> unusable = std::nullopt)
{
    return PortError(comNumber, device.toStdString(), reason.toStdString(), unusable);
}

} // namespace

TApdComPort::TApdComPort(QObject* parent, DeviceResolver devices)
    : QObject(parent), devices_(std::move(devices)), port_(new QSerialPort(this))
{
    connect(port_, &QSerialPort::readyRead, this, [this] {
        const qint64 waiting = port_->bytesAvailable();
        if (waiting > 0)
            emit OnTriggerAvail(
                this, static_cast<quint16>(std::min<qint64>(waiting, std::numeric_limits<quint16>::max())));
    });
    connect(port_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { onPortError(error); });
}

TApdComPort::~TApdComPort()
{
    closePort();
}

void TApdComPort::setComNumber(quint16 number)
{
    if (number == comNumber_)
        return;
    const bool wasOpen = Open();
    closePort();
    comNumber_ = number;
    if (wasOpen)
        openPort();
}

// The line settings are kept for the next open, as the window sets them all before opening.
void TApdComPort::setBaud(qint32 baud)
{
    baud_ = baud;
}

void TApdComPort::setDataBits(int bits)
{
    dataBits_ = bits;
}

void TApdComPort::setStopBits(int bits)
{
    stopBits_ = bits;
}

void TApdComPort::setParity(TParity parity)
{
    parity_ = parity;
}

void TApdComPort::setLine(const LineSettings& line)
{
    setBaud(line.baud);
    setDataBits(line.dataBits);
    setStopBits(line.stopBits);
    setParity(line.parity);
}

bool TApdComPort::Open() const
{
    // A lost device counts as closed from the first error on, before the deferred close runs.
    return port_->isOpen() && !lost_;
}

void TApdComPort::setOpen(bool open)
{
    if (!open)
        closePort(); // also settles a lost device whose close is still on its way
    else if (!Open())
        openPort();
}

void TApdComPort::PutString(const QString& text)
{
    if (!Open())
        throw portError(comNumber_, {}, QStringLiteral("port not open"));
    // One byte per character, the inverse of how received bytes become text.
    const QByteArray bytes = text.toLatin1();
    if (port_->bytesToWrite() + bytes.size() > OutSize)
        throw portError(comNumber_, device_,
                        QStringLiteral("output buffer full (%1 of %2 bytes queued, %3 more asked)")
                            .arg(port_->bytesToWrite())
                            .arg(OutSize)
                            .arg(bytes.size()));
    if (port_->write(bytes) != bytes.size())
        throw portError(comNumber_, device_, port_->errorString());
}

qint64 TApdComPort::OutBuffUsed() const
{
    return Open() ? port_->bytesToWrite() : 0;
}

void TApdComPort::FlushInBuffer()
{
    if (Open())
        port_->clear(QSerialPort::Input);
}

char TApdComPort::GetChar()
{
    char byte = 0;
    if (!Open() || !port_->getChar(&byte))
        throw portError(comNumber_, {}, QStringLiteral("no received byte waiting"));
    return byte;
}

namespace {

// Indexed by TParity.
constexpr QSerialPort::Parity qtParity[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                            QSerialPort::EvenParity, QSerialPort::MarkParity,
                                            QSerialPort::SpaceParity};
// A parity added to TParity without its entry here would read past the table.
static_assert(std::size(qtParity) == pSpace + 1, "one entry for each TParity, in its order");

} // namespace

void TApdComPort::openPort()
{
    // A lost device whose close has not run yet still holds the descriptor.
    closePort();

    const QString device = devices_ ? devices_(comNumber_) : QString();
    if (device.isEmpty())
        throw portError(comNumber_, {}, QStringLiteral("no device for this port"), Unusable::NoDevice);
    const auto fail = [&](const QString& reason, std::optional<Unusable> unusable = std::nullopt) {
        return portError(comNumber_, device, reason, unusable);
    };

    if (baud_ <= 0 || dataBits_ < 5 || dataBits_ > 8 || (stopBits_ != 1 && stopBits_ != 2) ||
        parity_ < pNone || parity_ > pSpace)
        throw fail(QStringLiteral("unsupported line settings (%1 baud, %2 data bits, %3 stop bits)")
                       .arg(baud_)
                       .arg(dataBits_)
                       .arg(stopBits_));

    device_ = device;
    // Nothing may touch a device another program holds, and QSerialPort's own lock file
    // is named after the device it is given: the canonical one, so every name of a device
    // gets the same lock.
    claim_ = claimDevice(device);
    if (!claim_.isFree())
        throw fail(claim_.why(), claim_.unusable());
    // The port component sets exclusive mode on opening; whatever way the port is closed from now
    // on (its open failing included), the claim's release clears it.
    claim_.ownExclusiveMode();
    port_->setPortName(claim_.canonicalPath());
    // Set before the open, the line settings are applied by it: the open fails if the device refuses them.
    port_->setReadBufferSize(InSize);
    port_->setBaudRate(baud_);
    port_->setDataBits(static_cast<QSerialPort::DataBits>(dataBits_));
    port_->setParity(qtParity[parity_]);
    port_->setStopBits(stopBits_ == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);

    opening_ = true;
    const bool opened = port_->open(QIODevice::ReadWrite);
    if (opened) {
        lockFileRemoved_ = detail::removeLockFileOutOfSight(claim_.canonicalPath());
        // A device without modem-control lines (a pseudo-terminal) refuses these; it still works.
        port_->setDataTerminalReady(true);
        port_->setRequestToSend(true);
        port_->clearError();
    }
    opening_ = false;
    if (!opened) {
        const QString reason = port_->errorString();
        const std::optional<Unusable> unusable = detail::openRefusal(port_->error());
        closePort();
        throw fail(reason, unusable);
    }
}

void TApdComPort::closePort()
{
    lost_ = false;
    // QSerialPort clears the exclusive mode it set and removes its lock file; the flock goes last.
    if (port_->isOpen()) {
        if (lockFileRemoved_) {
            // The port component would warn that its lock file is gone; it was removed on purpose.
            static QtMessageHandler forward = nullptr;
            forward = qInstallMessageHandler(
                [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                    if (forward && !text.startsWith(QStringLiteral("Could not remove our own lock file")))
                        forward(type, context, text);
                });
            port_->close();
            qInstallMessageHandler(forward);
        } else {
            port_->close();
        }
    }
    lockFileRemoved_ = false;
    claim_.release();
}

void TApdComPort::onPortError(int error)
{
    // With the device gone (adapter pulled out, other side of a pseudo-terminal closed) every poll
    // reports a read error again: take the first one as the loss, and close outside the port's own
    // notification so it does not delete its notifier from within.
    if (opening_ || lost_ || !port_->isOpen())
        return;
    if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError)
        return;
    lost_ = true;
    // Qt 6.4 reports a hang-up as a read error carrying a stale errno, so its text would mislead.
    const QString why = error == QSerialPort::ReadError
                            ? QStringLiteral("device lost (hang-up or removal)")
                            : QStringLiteral("device lost: ") + port_->errorString();
    QMetaObject::invokeMethod(
        this,
        [this, loss = portError(comNumber_, device_, why)] {
            if (!lost_)
                return; // closed or reopened meanwhile
            closePort();
            emit OnDeviceLost(this, loss);
        },
        Qt::QueuedConnection);
}

} // namespace velkast::serial

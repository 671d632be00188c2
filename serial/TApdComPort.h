#pragma once

// The serial link: the port component, which ports the window offers, and what keeps a port from use.
//
// TApdComPort.h  the port component the window owns, over QSerialPort
//   setComNumber       the port for the next open; on an open port, closes it and opens the new one
//   setBaud, setDataBits, setStopBits, setParity   the line settings for the next open
//   setLine            all four at once (velkast-ctl)
//   setOpen, Open      opens (claiming the device first) or closes the port; whether it is open
//   PutString          queues text for sending, single-byte characters; each operation says what it throws
//   GetChar, FlushInBuffer  takes the next received byte; drops what waits
//   OnTriggerAvail     signal: bytes have arrived; OnDeviceLost: the open port's device failed
// PortScan.h  the port selector's list
//   ShowPortsInUse     the availability check's option of counting held ports
//   IsPortAvailable    whether port n can be opened now (closed again at once)
//   scanPorts          "COMn" for each available port, and why the others are left out
//   lookAtPorts        each port whose device exists, with or without opening it (velkast-ctl ports)
//   LookAhead          what every port's look asks of the system, begun beside the program's start
// PortDevices.h  deviceForPort, defaultDeviceResolver, devicesIn: the device behind "COMn"
// PortRange.h    firstComNumber, lastComNumber: COM1 to COM32
// PortError.h    the one error of the serial link: port, device, reason and why it cannot be used
// Unusable.h     why a port cannot be used: no device, held, permission denied, not a serial port
// DeviceClaim.h  claimDevice: the look and the open's own checks; holds the device's flock (Linux)
// This header is serial/'s face, and those above are all that its users see. The private headers
// (`_p.h`), for serial/'s own files and its tests only:
// OpenRefusal_p.h  openRefusal: an open's error as that reason, one translator per platform
// DeviceLook_p.h   lookAtDevice: what can be told without opening a device (Linux)
// SeenDevice_p.h   lookWithoutOpening, permissionDenied: the parts of that look the claim reuses
// LockFiles_p.h    lockFileBlocks, removeMisplacedLockFile: the lock folders serial programs share
// LockFileVerdict_p.h  lockFilePid, judgeLockFile: what one lock file means, as a pure function
// ProcFs_p.h       processText, isAlive, openersOf, flockOwner, flockHolder: what /proc tells of other
//                  programs; ProcSnapshot: one walk and one read of /proc/locks for a whole scan
// DeviceReasons_p.h  heldBy, notASerialPort: the reasons for people that the checks share
// TApdComPortPlatform_p.h, PortScanPlatform_p.h, PortDevicesPlatform_p.h  each platform's half of
//                  the component, the scan and the device map (the `_unix` and `_win` files)

#include "DeviceClaim.h"
#include "PortDevices.h"
#include "PortError.h"

#include <QObject>
#include <QString>

class QSerialPort;

namespace velkast::serial {

enum TParity { pNone, pOdd, pEven, pMark, pSpace };

// The radio module's line: 19200 baud, 8 data bits, no parity, 1 stop bit.
struct LineSettings {
    qint32 baud;
    int dataBits;
    TParity parity;
    int stopBits;
};
inline constexpr LineSettings radioLine{19200, 8, pNone, 1};

// The serial-port component the window owns: one port, addressed by its
// number, opened with the line settings stored before the open.
//
// Every failure is a PortError (PortError.h): port() is the COM number, device() the port's device
// (empty where a case below says so), reason() the text for people, unusable() the reason a caller
// answers apart, when the device cannot be used. Each operation lists what it throws, as
// "PortError, <unusable()>: when"; an operation that lists nothing throws nothing of its own.
//
// The operations keep the serial component's names (why: the end of window/Unit4.h's map). The window's
// handlers call setComNumber, the four line settings, setOpen and Open, PutString and GetChar, and
// take OnTriggerAvail and OnDeviceLost; velkast-ctl adds setLine, FlushInBuffer and OutBuffUsed, and
// the tests ComNumber. Baud, DataBits, StopBits and Parity have no caller: they stay as the reading
// side of the settings the window sets, under the component's names, inline. They are plain
// functions, not Qt properties: nothing reads the component through Qt's meta-object (it is made
// in code, not in the Designer form, and no script or property() call looks at it).
class TApdComPort : public QObject {
    Q_OBJECT

public:
    // Driver buffer sizes, in bytes.
    static constexpr qint64 InSize = 4096;
    static constexpr qint64 OutSize = 4096;

    explicit TApdComPort(QObject* parent = nullptr, DeviceResolver devices = defaultDeviceResolver());
    ~TApdComPort() override;

    quint16 ComNumber() const { return comNumber_; }
    // Changing the number while open moves the connection to the new port; on a closed port the
    // number waits for the next open.
    // Throws:
    //   what setOpen(true) throws, when the port was open and the new one does not open; the port
    //   is left closed, with the new number.
    void setComNumber(quint16 number);

    qint32 Baud() const { return baud_; }
    void setBaud(qint32 baud);
    int DataBits() const { return dataBits_; }
    void setDataBits(int bits);
    int StopBits() const { return stopBits_; }
    void setStopBits(int bits);
    TParity Parity() const { return parity_; }
    void setParity(TParity parity);
    // The four settings above at once, for a caller that has them as one. None is checked before
    // the open, which throws for one it does not take.
    void setLine(const LineSettings& line);

    bool Open() const;
    // Opens the port (claiming its device first) or closes it; opening an open port does nothing.
    // Throws, on opening only, with the port left closed:
    //   PortError, NoDevice: no device for the port (device() empty), none at that path, or it went
    //       between the look and the open
    //   PortError, Held: another program holds the device, by a lock file, an flock or the
    //       terminal's exclusive mode (on Windows: the system refused a second opener); reason()
    //       names the program where it can be seen
    //   PortError, Permission: this user may not open the device for reading and writing (Linux)
    //   PortError, NotASerialPort: the device serves as no serial port (Linux)
    //   PortError, no unusable(): line settings out of range ("unsupported line settings"), or the
    //       device refused the open or its line settings (reason() is the system's text)
    void setOpen(bool open);

    // Queues the text as single-byte characters without waiting for them to leave.
    // Throws, with none of the text queued:
    //   PortError, no unusable(): "port not open" (device() empty); "output buffer full", when the
    //       bytes queued and the text's exceed OutSize; or the system's text, when the port refuses
    //       the bytes
    void PutString(const QString& text);

    // How many queued bytes have not been handed to the device yet; 0 when closed.
    qint64 OutBuffUsed() const;

    // Drops every received byte not read yet, the driver's own included; nothing when closed.
    void FlushInBuffer();

    // Removes and returns the next received byte. Virtual, so that a stand-in can feed the receive
    // handler where no device delivers bytes (tests under wine).
    // Throws:
    //   PortError, no unusable(): "no received byte waiting" (device() empty), when none waits or
    //       the port is closed
    virtual char GetChar();

signals:
    // Raised on the owner's thread as soon as received bytes wait; Count is how
    // many can be read now (at most 65535).
    void OnTriggerAvail(velkast::serial::TApdComPort* CP, quint16 Count);

    // Raised once when the open device goes away (adapter pulled out, other side
    // of a pseudo-terminal closed); the port is closed by then. The error names the port,
    // the device and the reason ("device lost ..."), with no unusable().
    void OnDeviceLost(velkast::serial::TApdComPort* CP, const velkast::serial::PortError& error);

private:
    void openPort();
    void closePort();
    void onPortError(int error);

    DeviceResolver devices_;
    QString device_;              // the device of the latest open, for messages
    QSerialPort* port_ = nullptr; // child of this object
    quint16 comNumber_ = 0;
    qint32 baud_ = radioLine.baud;
    int dataBits_ = radioLine.dataBits;
    int stopBits_ = radioLine.stopBits;
    TParity parity_ = radioLine.parity;
    bool opening_ = false;         // errors while opening are the open's own
    bool lost_ = false;            // the device went away; the close is on its way
    bool lockFileRemoved_ = false; // the port component's lock file, put where nobody looks, is gone
    // Held while open, beside QSerialPort's lock file and exclusive mode: the flock that
    // picocom and its kind look for (on Windows it holds nothing).
    DeviceClaim claim_;
};

} // namespace velkast::serial

#pragma once

#include <QString>

#include <chrono>
#include <optional>

#include <termios.h>

namespace velkast::test {

// The UART checks and the UART benchmark run only when asked: VELKAST_UART names the device
// (/dev/ttyS0). On a person's machine that port may be wired to something that loopback mode and
// the raised modem lines would disturb. Empty when not asked.
QString uartFromEnvironment();

// The port that the fixed table gives the device (COM1 for /dev/ttyS0); 0 when none does.
int fixedTablePort(const QString& device);

// Why the device cannot serve the UART checks (held, not ours to open, not a 16550-class UART as
// TIOCGSERIAL or else /proc/tty/driver/serial tells, no loopback mode); empty when it can. Leaves the
// device as found.
QString probeLoopbackUart(const QString& device);

// Who holds the device by any of the conventions (a lock file naming a live process, an flock) or
// merely has it open, as far as this user can see; empty when nobody does.
QString uartHolder(const QString& device);

// What the driver reports for the device, read from a descriptor of our own beside any holder's
// (root passes exclusive mode).
struct UartState {
    termios settings{};
    int modemLines = 0;
    bool exclusive = false;
    bool flocked = false;  // another descriptor holds an flock on it
    int lockFileOwner = 0; // the process a lock file in /run/lock names; 0 when there is none
};
// Nothing, with the reason in `why`, when the device cannot be opened.
std::optional<UartState> readUart(const QString& device, QString* why = nullptr);

// One check's hold on the UART in internal loopback mode: every byte written to it comes back to
// its own receiver. Set up waits until no other program holds the device, keeps its line settings
// (termios, modem lines, exclusive mode), makes the line raw at 19200 8N1 (a terminal that echoes
// would send every looped-back byte round again) and sets loopback; destruction puts everything back. The
// descriptor is closed in between, so the program under test meets the device as it would.
class LoopbackUart {
public:
    explicit LoopbackUart(QString device);
    ~LoopbackUart();
    LoopbackUart(const LoopbackUart&) = delete;
    LoopbackUart& operator=(const LoopbackUart&) = delete;

    // Empty when the device is in loopback mode now; otherwise why it could not be set up.
    QString setUp(std::chrono::seconds patience = std::chrono::seconds(60));
    // Puts the device back as set up found it; also done on destruction. Empty when done.
    QString restore();

    const QString& device() const { return device_; }
    // Whether set up found exclusive mode left over from a holder that no longer has the device
    // open, and cleared it.
    bool clearedStaleExclusiveMode() const { return clearedStale_; }

private:
    QString device_;
    bool saved_ = false;
    termios settings_{};
    int modemLines_ = 0;
    bool exclusive_ = false;
    bool clearedStale_ = false;
};

} // namespace velkast::test

#pragma once

#include "PortDevices.h"
#include "Unusable.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velkast::serial {

// The availability check's option, on by default: with it on, IsPortAvailable counts a port whose
// device exists as available even when another program holds it. scanPorts switches it off for the
// rest of the program, so that the port selector lists only ports that can be opened now. The option
// and IsPortAvailable stay public, and the option a global switch, although only the scan below uses
// them: the window's design names both.
extern bool ShowPortsInUse;

// Port n is available when n is not 0 and, with ShowPortsInUse off, its device
// can be opened now for reading and writing, unshared (closed again at once);
// with the option on, when its device exists (on Windows: when it opens or is held by another
// program). Outside Windows a device that another program holds by a lock file, an flock or
// exclusive mode counts as held open.
bool IsPortAvailable(quint16 comNumber, const DeviceResolver& devices = defaultDeviceResolver());

// Switches ShowPortsInUse off, then lists "COMn" for each available port from COM1 to COM32
// (PortRange.h), ascending. `leftOut`, when given, gets a line "COMn (device): why" for each port
// left out although its device exists: held by another program, or permission denied.
// `notes`, when given, gets such a line for a listed port found in a state its user
// should know of (exclusive mode left set by a program that has ended).
QStringList scanPorts(const DeviceResolver& devices = defaultDeviceResolver(), QStringList* leftOut = nullptr,
                      QStringList* notes = nullptr);

// One port whose device exists, as the scan sees it.
struct PortLook {
    quint16 comNumber = 0;
    QString device;
    // Why it cannot be used (never NoDevice); nothing when it is free: listed by the scan, or, looked
    // at without opening, nothing found against it.
    std::optional<Unusable> unusable;
    QString why;  // for people, when not free: the same text as the scan's left-out line
    QString note; // for people, when free but found in a state its user should know of
};

// How far looking at a port goes.
enum class Looking {
    // Only what can be told without opening its device, so that no modem line moves (on Windows:
    // whether the system lists the port). A device in exclusive mode, or a terminal device with no
    // hardware behind it, counts as free: only an open tells.
    WithoutOpening,
    // Exactly as scanPorts() looks: a free device is opened and closed again at once, which raises
    // its DTR and RTS meanwhile.
    ByOpening,
};

// Each port from COM1 to COM32 whose device exists, ascending. Leaves ShowPortsInUse as it is.
std::vector<PortLook> lookAtPorts(const DeviceResolver& devices, Looking how);

// Begins at once, on a thread of its own, what the look at every port asks of the system alike (on
// Linux the walk through /proc for the processes that have a device open), so that it runs beside
// the program's own start and the scan at start finds it done. The scans on this thread share it while
// it lives; looks after it ask afresh. On Windows it does nothing: each open answers for its port.
class LookAhead {
public:
    LookAhead();
    ~LookAhead();
    LookAhead(const LookAhead&) = delete;
    LookAhead& operator=(const LookAhead&) = delete;

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

} // namespace velkast::serial

#pragma once

#include "OrdinaryUser.h"
#include "PortDevices.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <map>
#include <ostream>

// Failures print texts as text.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace velkast::serial::test {

// How another program holds a device, by the conventions Linux serial programs use.
enum class Hold {
    QSerialPort,   // another Qt program: a lock file and exclusive mode
    Flock,         // picocom: an flock on the device
    ExclusiveMode, // exclusive mode alone
    LockFile,      // minicom: a UUCP lock file (/var/lock/LCK..pts_3) naming its process, nothing else
    OpenOnly,      // cat: the device open, no convention at all
};

// Another process, this test binary started again, that holds a device until destroyed.
class PortHolder {
public:
    explicit PortHolder(const QString& device, Hold how = Hold::QSerialPort);
    ~PortHolder();
    bool holds() const { return holds_; }
    // What the holder said when it could not take its hold.
    const QString& failure() const { return failure_; }
    qint64 pid() const { return process_.processId(); }
    // Asks the holder whether its hold is still as it took it (its exclusive mode still set,
    // its flock and lock file still its own).
    bool intact();
    // Ends the holder at once (SIGKILL), as a killed program ends: what it set stays set.
    void kill();

private:
    QProcess process_;
    bool holds_ = false;
    QString failure_;
};
// The holder's side, run by main() when the test binary is started with kHoldPortFlag.
inline constexpr const char* kHoldPortFlag = "--hold-port";
int holdPortMain(int argc, char** argv);

// Runs this test binary again as an ordinary user (nobody, without groups) to look at a device
// as port COM7: the scan's left-out lines, then "opened" or the open's error.
QStringList lookAsOrdinaryUser(const QString& device);
// The looking side, run by main() when the test binary is started with kLookFlag.
inline constexpr const char* kLookFlag = "--look-at-port";
int lookMain(int argc, char** argv);

// The side of a copy of this test binary that answers each line of its input with the device that
// the default resolver names for COM7: the settings file beside that copy, read at each call.
inline constexpr const char* kResolveFlag = "--resolve-com7";
int resolveMain(int argc, char** argv);
// A lock file as the lock-folder look below places it: its content, mode, owner, age, and the
// mode of the lock folder itself.
struct LockFileCase {
    QString content; // "" with no file at all
    QString mode = "0644";
    uid_t owner = 0;
    int ageSeconds = 0;
    QString folderMode = "1777";
    bool asOrdinaryUser = false; // look as nobody (65534), without groups
};
// Why this process cannot look at a device with a lock folder of its own; empty when it can.
QString whyNoPrivateLockFolder();
// Looks at a device as port COM7 in a mount namespace of its own, whose /run/lock and /tmp are new
// and empty and hold only the lock file of `lock`: the scan's listed ports and left-out lines, then
// "opened" or the open's error, then every lock file left in /run/lock and /tmp while open.
QStringList lookWithLockFile(const QString& device, const LockFileCase& lock);
inline constexpr const char* kLockFolderFlag = "--look-in-lock-folder";
int lockFolderMain(int argc, char** argv);

// Whether the terminal is in exclusive mode now; looking leaves it as it is.
bool exclusiveMode(const QString& device);

// Counts how often a device file is opened and closed (inotify).
class OpenCounter {
public:
    explicit OpenCounter(const QString& path);
    ~OpenCounter();
    struct Counts {
        int opens = 0;
        int closes = 0;
    };
    Counts take();

private:
    int fd_ = -1;
};

// A port map the tests can change between calls.
struct DeviceMap {
    std::map<quint16, QString> devices;
    DeviceResolver resolver()
    {
        return [this](quint16 n) {
            const auto it = devices.find(n);
            return it == devices.end() ? QString() : it->second;
        };
    }
};

// How many descriptors a process ("self" or a pid) holds on the device. A program that holds none
// cannot be woken by it.
int descriptorsOn(const QString& device, const QString& process = QStringLiteral("self"));

} // namespace velkast::serial::test

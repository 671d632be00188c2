#include "LoopbackUart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace velkast::test {

namespace {

// Modem-control bits of Linux that glibc's headers leave out (asm-generic/termios.h): the UART's
// two user outputs and its internal loopback.
constexpr int kOut1 = 0x2000;
constexpr int kOut2 = 0x4000;
constexpr int kLoop = 0x8000;
// The modem-control outputs that a check may change, loopback among them.
constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS | kLoop | kOut1 | kOut2;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int openDevice(const QString& device)
{
    return ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Why an open failed, for a skip message.
QString cannotOpen(const QString& device, int error)
{
    if (error == EACCES || error == EPERM)
        return QStringLiteral("cannot open %1: %2 (the UART checks need root, or a user in the device's "
                              "group, usually dialout)")
            .arg(device, errorText(error));
    if (error == EBUSY)
        return QStringLiteral("cannot open %1: it is in exclusive mode, which only root passes").arg(device);
    return QStringLiteral("cannot open %1: %2").arg(device, errorText(error));
}

QString canonical(const QString& device)
{
    const QString path = QFileInfo(device).canonicalFilePath();
    return path.isEmpty() ? device : path;
}

bool alive(pid_t pid)
{
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The process the device's lock file names (LCK..ttyS0 in /run/lock, as serial programs write it);
// 0 when there is no such file.
int lockFilePid(const QString& device)
{
    const QString dev = QStringLiteral("/dev/");
    QString name = canonical(device);
    name = name.startsWith(dev) ? name.mid(dev.size()) : name;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        QFile lock(QDir(QString::fromLatin1(folder)).filePath(QStringLiteral("LCK..") + name));
        if (lock.open(QIODevice::ReadOnly))
            return lock.readLine().trimmed().toInt();
    }
    return 0;
}

// Processes with an flock on the device, as /proc/locks tells ("1: FLOCK ADVISORY WRITE 812 00:05:97 0 EOF").
QStringList flockHolders(const QString& device)
{
    struct stat st {};
    QFile locks(QStringLiteral("/proc/locks"));
    if (::stat(QFile::encodeName(device).constData(), &st) != 0 || !locks.open(QIODevice::ReadOnly))
        return {};
    const QString id = QStringLiteral("%1:%2:%3")
                           .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                           .arg(st.st_ino);
    QStringList holders;
    for (const QString& line : QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 6 && fields[1] == QStringLiteral("FLOCK") && fields[5] == id)
            holders << fields[4];
    }
    return holders;
}

// Other processes that have the device open, as far as this user may look into /proc.
QStringList openers(const QString& device)
{
    const QByteArray target = QFile::encodeName(canonical(device));
    const QString self = QString::number(::getpid());
    QStringList found;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (pid == self || pid.toInt() <= 0)
            continue;
        const QDir descriptors(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QString& fd : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
            char link[4096];
            const ssize_t length =
                ::readlink(QFile::encodeName(descriptors.filePath(fd)).constData(), link, sizeof link);
            if (length > 0 && QByteArray(link, static_cast<int>(length)) == target) {
                found << pid;
                break;
            }
        }
    }
    return found;
}

QString processName(const QString& pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    const QString name =
        comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : "";
    return name.isEmpty() ? QStringLiteral("process %1").arg(pid)
                          : QStringLiteral("process %1, %2").arg(pid, name);
}

// Whether bytes written come back now, within a second.
bool loopsBack(int fd)
{
    const QByteArray probe = "velkast loopback\r\n";
    if (::write(fd, probe.constData(), static_cast<size_t>(probe.size())) != probe.size())
        return false;
    QByteArray back;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!back.contains(probe) && std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0)
                back.append(buffer, static_cast<int>(got));
        }
    }
    return back.contains(probe);
}

// An emulated 16550 (the one of Firecracker-style virtual machines) can wedge in loopback mode: a
// console line of 64 bytes or more, written while the driver has interrupts masked, fills its
// receive FIFO without raising an interrupt, and from then on nothing is received and transmission
// waits for an interrupt that never comes. Restarting transmission with loopback off raises one:
// a line end goes out on the real line (the console), the driver reads what was stuck.
void unwedge(int fd)
{
    const int loop = kLoop;
    ::ioctl(fd, TIOCMBIC, &loop);
    ::tcflush(fd, TCIOFLUSH);
    ::tcflow(fd, TCOOFF);
    ::tcflow(fd, TCOON);
    if (::write(fd, "\r\n", 2) == 2) {
        pollfd ready{fd, POLLIN, 0};
        while (::poll(&ready, 1, 300) > 0) {
            char buffer[256];
            if (::read(fd, buffer, sizeof buffer) <= 0)
                break;
        }
    }
    ::ioctl(fd, TIOCMBIS, &loop);
    ::tcflush(fd, TCIOFLUSH);
}

// The UART's type as the driver names it: from TIOCGSERIAL ("16550A" for its PORT_16550A), or, where
// the driver refuses that, from its table in /proc/tty/driver/ ("0: uart:16550A port:000003F8 irq:4",
// the line of the device's minor number below 64; the table is named serial_8250 on newer kernels).
std::optional<QString> uartType(int fd, const struct stat& node)
{
    // The types of linux/serial.h and serial_core.h, by the names /proc/tty/driver/serial gives them.
    static const std::map<int, QString> names{
        {1, QStringLiteral("8250")},        {2, QStringLiteral("16450")},    {3, QStringLiteral("16550")},
        {4, QStringLiteral("16550A")},      {5, QStringLiteral("Cirrus")},   {6, QStringLiteral("ST16650")},
        {7, QStringLiteral("ST16650V2")},   {8, QStringLiteral("TI16750")},  {9, QStringLiteral("Startech")},
        {10, QStringLiteral("16C950/954")}, {11, QStringLiteral("ST16654")}, {12, QStringLiteral("XR16850")},
        {13, QStringLiteral("RSA")},        {14, QStringLiteral("NS16550A")}};
    serial_struct info{};
    if (::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN) {
        const auto name = names.find(info.type);
        return name != names.end() ? name->second : QStringLiteral("type %1").arg(info.type);
    }
    if (major(node.st_rdev) != 4 || minor(node.st_rdev) < 64)
        return std::nullopt;
    const QString line = QStringLiteral("%1:").arg(minor(node.st_rdev) - 64);
    for (const char* table : {"/proc/tty/driver/serial", "/proc/tty/driver/serial_8250"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QString& entry : QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'))) {
            if (entry.startsWith(line) && entry.contains(QStringLiteral("uart:")))
                return entry.section(QStringLiteral("uart:"), 1).section(QLatin1Char(' '), 0, 0);
        }
    }
    return std::nullopt;
}

// 16550, 16550A and the larger-FIFO kin (16650, 16750, 16850, 16950/954, 16654) loop back alike.
bool isFifoUart(const QString& type)
{
    static const QRegularExpression fifoUart(QStringLiteral("16[5-9][05][04]|16C95"));
    return fifoUart.match(type).hasMatch();
}

} // namespace

QString uartFromEnvironment()
{
    return qEnvironmentVariable("VELKAST_UART");
}

int fixedTablePort(const QString& device)
{
    static const QRegularExpression uart(QStringLiteral("^/dev/ttyS([0-7])$"));
    const QRegularExpressionMatch match = uart.match(canonical(device));
    return match.hasMatch() ? match.captured(1).toInt() + 1 : 0;
}

QString uartHolder(const QString& device)
{
    QStringList holders;
    const int lockOwner = lockFilePid(device);
    if (alive(lockOwner) && lockOwner != ::getpid())
        holders << QStringLiteral("a lock file naming %1").arg(processName(QString::number(lockOwner)));
    for (const QString& pid : flockHolders(device))
        holders << QStringLiteral("an flock of %1").arg(processName(pid));
    for (const QString& pid : openers(device))
        holders << QStringLiteral("open in %1").arg(processName(pid));
    return holders.join(QStringLiteral("; "));
}

QString probeLoopbackUart(const QString& device)
{
    struct stat st {};
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QStringLiteral("%1: %2").arg(device, errorText(errno));
    const QFileInfo subsystem(
        QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(st.st_rdev)).arg(minor(st.st_rdev)));
    if (!S_ISCHR(st.st_mode) ||
        (subsystem.isSymLink() && !subsystem.symLinkTarget().endsWith(QStringLiteral("/tty"))))
        return QStringLiteral("%1 is not a terminal device").arg(device);
    // Looked at before the open, which raises the modem lines.
    const QString holder = uartHolder(device);
    if (!holder.isEmpty())
        return QStringLiteral("%1 is held: %2").arg(device, holder);
    const int fd = openDevice(device);
    if (fd < 0)
        return cannotOpen(device, errno);
    QString why;
    const std::optional<QString> type = uartType(fd, st);
    if (!type)
        why = QStringLiteral("%1: the driver tells no UART type (TIOCGSERIAL refused, and no line of "
                             "/proc/tty/driver/serial names it)")
                  .arg(device);
    else if (!isFifoUart(*type))
        why = QStringLiteral("%1 is no 16550-class UART (the driver says %2)").arg(device, *type);
    int before = 0, during = 0;
    const int loop = kLoop;
    if (why.isEmpty() && (::ioctl(fd, TIOCMGET, &before) != 0 || ::ioctl(fd, TIOCMBIS, &loop) != 0 ||
                          ::ioctl(fd, TIOCMGET, &during) != 0))
        why = QStringLiteral("%1 does not take loopback mode: %2").arg(device, errorText(errno));
    else if (why.isEmpty() && (during & kLoop) == 0)
        why = QStringLiteral("%1 does not keep loopback mode set").arg(device);
    if (why.isEmpty() && (before & kLoop) == 0)
        ::ioctl(fd, TIOCMBIC, &loop);
    ::close(fd);
    return why;
}

std::optional<UartState> readUart(const QString& device, QString* why)
{
    const int fd = openDevice(device);
    if (fd < 0) {
        if (why)
            *why = cannotOpen(device, errno);
        return std::nullopt;
    }
    UartState state;
    int exclusive = 0;
    if (::tcgetattr(fd, &state.settings) != 0 || ::ioctl(fd, TIOCMGET, &state.modemLines) != 0 ||
        ::ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
        if (why)
            *why = QStringLiteral("cannot read %1's settings: %2").arg(device, errorText(errno));
        ::close(fd);
        return std::nullopt;
    }
    state.exclusive = exclusive != 0;
    // A shared lock is refused while another descriptor holds the exclusive one.
    state.flocked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd); // drops a shared lock that was granted
    state.lockFileOwner = lockFilePid(device);
    return state;
}

LoopbackUart::LoopbackUart(QString device) : device_(std::move(device))
{
}

LoopbackUart::~LoopbackUart()
{
    const QString failure = restore();
    if (!failure.isEmpty())
        std::fprintf(stderr, "LoopbackUart: %s\n", failure.toLocal8Bit().constData());
}

QString LoopbackUart::setUp(std::chrono::seconds patience)
{
    // Another check, another program: wait until it lets go, looking now and then (no event tells).
    const auto deadline = std::chrono::steady_clock::now() + patience;
    QString holder;
    while (!(holder = uartHolder(device_)).isEmpty()) {
        if (std::chrono::steady_clock::now() > deadline)
            return QStringLiteral("%1 stayed held for %2 s: %3")
                .arg(device_)
                .arg(patience.count())
                .arg(holder);
        QThread::msleep(100);
    }

    const int fd = openDevice(device_);
    if (fd < 0)
        return cannotOpen(device_, errno);
    const auto fail = [&](const QString& what) {
        const QString why = QStringLiteral("%1: %2: %3").arg(device_, what, errorText(errno));
        ::close(fd);
        return why;
    };
    int exclusive = 0;
    if (::tcgetattr(fd, &settings_) != 0 || ::ioctl(fd, TIOCMGET, &modemLines_) != 0 ||
        ::ioctl(fd, TIOCGEXCL, &exclusive) != 0)
        return fail(QStringLiteral("cannot read its settings"));
    saved_ = true;
    // Nobody has the device open, so exclusive mode found set is left over from a holder that died
    // (the kernel console keeps the terminal, and with it the mode): it is nobody's to keep.
    exclusive_ = false;
    if (exclusive != 0) {
        if (::ioctl(fd, TIOCNXCL) != 0)
            return fail(QStringLiteral("cannot clear stale exclusive mode"));
        clearedStale_ = true;
    }

    termios raw = settings_;
    ::cfmakeraw(&raw);
    ::cfsetspeed(&raw, B19200);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    const int loop = kLoop;
    if (::tcsetattr(fd, TCSANOW, &raw) != 0)
        return fail(QStringLiteral("cannot make the line raw"));
    if (::ioctl(fd, TIOCMBIS, &loop) != 0)
        return fail(QStringLiteral("cannot set loopback mode"));
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0 || (lines & kLoop) == 0)
        return fail(QStringLiteral("loopback mode did not stay set"));
    // Whatever arrived before (a console line) is no part of the check.
    ::tcflush(fd, TCIOFLUSH);
    if (!loopsBack(fd)) {
        unwedge(fd);
        if (!loopsBack(fd)) {
            ::close(fd);
            return QStringLiteral("%1 does not hand back what is written in loopback mode").arg(device_);
        }
        std::fprintf(stderr, "note: %s was wedged (nothing came back in loopback mode); restarted\n",
                     device_.toLocal8Bit().constData());
    }
    ::tcflush(fd, TCIOFLUSH);
    ::close(fd);
    return {};
}

QString LoopbackUart::restore()
{
    if (!saved_)
        return {};
    const int fd = openDevice(device_);
    if (fd < 0)
        return QStringLiteral("cannot restore: ") + cannotOpen(device_, errno);
    saved_ = false;
    QStringList failures;
    // Loopback off before the saved settings come back: they may echo, and an echo in loopback
    // mode would circle for ever.
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        lines = (lines & ~kOutputLines) | (modemLines_ & kOutputLines);
        if (::ioctl(fd, TIOCMSET, &lines) != 0)
            failures << QStringLiteral("modem lines: ") + errorText(errno);
    }
    ::tcflush(fd, TCIOFLUSH);
    if (::tcsetattr(fd, TCSANOW, &settings_) != 0)
        failures << QStringLiteral("termios: ") + errorText(errno);
    if (::ioctl(fd, exclusive_ ? TIOCEXCL : TIOCNXCL) != 0)
        failures << QStringLiteral("exclusive mode: ") + errorText(errno);
    ::close(fd);
    return failures.isEmpty() ? QString() : device_ + QStringLiteral(" not restored: ") + failures.join("; ");
}

} // namespace velkast::test

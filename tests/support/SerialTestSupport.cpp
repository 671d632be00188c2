/*
 * Starts this test binary again as helper processes and reads the lines they print, so that tests
 * can see how a serial device behaves across processes and users. PortHolder drives
 * holdPortMain(), which takes a hold on the device, prints "held", answers "check" and lets go
 * when its input ends. lookWithLockFile() and lookAsOrdinaryUser() run one scan and one open in a
 * child, through lockFolderMain() and lookMain(), and return its output. The arguments each side
 * passes and reads by position must stay in step. The remaining helpers watch a device from the
 * test's own process through ioctl, inotify and /proc.
 */
#include "SerialTestSupport.h"

#include "PortScan.h"
#include "TApdComPort.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <QStandardPaths>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkast::serial::test {

namespace {

// These words are the protocol with holdPortMain(), which compares them as text. "open" matches
// none of its branches and so ends as a plain open without a lock.
const char* holdName(Hold how)
{
    switch (how) {
    case Hold::QSerialPort:
        return "qserialport";
    case Hold::Flock:
        return "flock";
    case Hold::ExclusiveMode:
        return "exclusive";
    case Hold::LockFile:
        return "lock-file";
    case Hold::OpenOnly:
        return "open";
    }
    return "";
}

int openDevice(const char* path)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
    // open() from waiting for a carrier on a real serial port.
    return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

bool exclusiveOn(int fd)
{
    int on = 0;
    // A failed ioctl counts as not exclusive.
    return ::ioctl(fd, TIOCGEXCL, &on) == 0 && on != 0;
}

// One line from the child, waiting for it.
QString readReply(QProcess& process)
{
    // The five seconds apply to each wait for data. An empty reply means that no full line came,
    // through silence or because the child ended.
    while (!process.canReadLine())
        if (!process.waitForReadyRead(5000))
            return {};
    return QString::fromLocal8Bit(process.readLine()).trimmed();
}

} // namespace

// Returns only after the child has reported, so the hold is in place once holds_ is true.
// Otherwise failure_ takes the child's "failed: ..." line, or stays empty when no line came.
PortHolder::PortHolder(const QString& device, Hold how)
{
    process_.start(QCoreApplication::applicationFilePath(),
                   {QString::fromLatin1(kHoldPortFlag), QString::fromLatin1(holdName(how)), device});
    if (process_.waitForStarted(5000)) {
        const QString reply = readReply(process_);
        holds_ = reply == QStringLiteral("held");
        if (!holds_)
            failure_ = reply;
    }
}

PortHolder::~PortHolder()
{
    process_.closeWriteChannel(); // the holder lets go at the end of its input
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void PortHolder::kill()
{
    // The child gets no chance to clean up: a lock file stays behind with the pid of a dead
    // process, whereas the kernel drops a flock by itself.
    process_.kill();
    process_.waitForFinished(5000);
}

bool PortHolder::intact()
{
    // Needs a living holder; without an answer the result is false, the same as for "lost".
    process_.write("check\n");
    return readReply(process_) == QStringLiteral("intact");
}

int holdPortMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::string how = argv[2];
    const QString device = QString::fromLocal8Bit(argv[3]);
    QSerialPort port;
    int fd = -1;
    std::string lockFile;
    // Each kind of hold replaces this with its own check; a plain open has nothing to lose and
    // keeps it. The checks refer to locals of this function, which live until it returns.
    std::function<bool()> intact = [] { return true; };
    const auto fail = [](const std::string& why) {
        std::printf("failed: %s\n", why.c_str());
        return 1;
    };

    if (how == "qserialport") {
        port.setPortName(device);
        if (!port.open(QIODevice::ReadWrite))
            return fail(port.errorString().toStdString());
        intact = [&] { return exclusiveOn(static_cast<int>(port.handle())); };
    } else if (how == "lock-file") {
        // As minicom does it: named after the path below /dev, the pid in ten columns.
        lockFile = "/var/lock/LCK.." + QFileInfo(device)
                                           .canonicalFilePath()
                                           .mid(5)
                                           .replace(QLatin1Char('/'), QLatin1Char('_'))
                                           .toStdString();
        // For /dev/pts/3, mid(5) leaves "pts/3" and the name becomes LCK..pts_3. O_EXCL makes an
        // existing file an error, so another program's lock is never overwritten.
        const int lock = ::open(lockFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (lock < 0) {
            lockFile.clear();
            return fail("lock file exists");
        }
        // Pid 1234 becomes six spaces, the four digits and a newline, 11 bytes in all.
        const std::string pid = QStringLiteral("%1\n").arg(::getpid(), 10).toStdString();
        const bool written = ::write(lock, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        ::close(lock);
        if (!written)
            return fail("cannot write lock file");
        intact = [&] { return QFileInfo::exists(QString::fromStdString(lockFile)); };
    } else {
        fd = openDevice(argv[3]);
        if (fd < 0)
            return fail(std::strerror(errno));
        if (how == "flock") {
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                return fail(std::strerror(errno));
            // Another descriptor of ours is refused for as long as ours holds.
            intact = [&] {
                // A flock belongs to the open file description and not to the process, so a fresh
                // open competes with our own lock just as a stranger's would.
                const int other = openDevice(argv[3]);
                const bool refused = ::flock(other, LOCK_EX | LOCK_NB) != 0;
                ::close(other);
                return refused;
            };
        } else if (how == "exclusive") {
            if (::ioctl(fd, TIOCEXCL) != 0)
                return fail(std::strerror(errno));
            intact = [&] { return exclusiveOn(fd); };
        }
    }
    // Where the device has modem lines (a serial port), the holder lowers DTR and RTS, as a program
    // driving an RS-485 direction or a board that resets on DTR does; looking must leave them low.
    const int lineFd = fd >= 0 ? fd : port.isOpen() ? static_cast<int>(port.handle()) : -1;
    // A lock-file hold opens no device, so lineFd is -1 and this step is left out, as it is where
    // TIOCMGET fails.
    int lines = 0;
    if (lineFd >= 0 && ::ioctl(lineFd, TIOCMGET, &lines) == 0) {
        const int lowered = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(lineFd, TIOCMBIC, &lowered) != 0)
            return fail("cannot lower DTR and RTS");
        // The earlier check is captured by value. By reference, the new function would call itself
        // without end.
        intact = [intact, lineFd] {
            int now = 0;
            // The lines first: checking the hold may open the device again (flock), which raises them.
            return ::ioctl(lineFd, TIOCMGET, &now) == 0 && (now & (TIOCM_DTR | TIOCM_RTS)) == 0 && intact();
        };
    }
    // Printed only after the hold is taken and the lines are low, since the test goes on as soon
    // as it reads this. Output to a pipe is buffered, so without the flush the test would wait in
    // vain.
    std::printf("held\n");
    std::fflush(stdout);

    // Answers "check" until the test closes our input, or dies; bounded in case neither happens.
    QElapsedTimer timer;
    timer.start();
    std::string line;
    while (!timer.hasExpired(60000)) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // Waking every second lets the loop look at its 60 second limit even when no input comes.
        if (::poll(&in, 1, 1000) <= 0)
            continue;
        char c;
        // Zero is the end of input, which closeWriteChannel() in ~PortHolder() brings about.
        // Single bytes are read straight from the descriptor, so no input sits in a buffer where
        // poll() cannot see it.
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            break;
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line == "check") {
            std::printf(intact() ? "intact\n" : "lost\n");
            std::fflush(stdout);
        }
        line.clear();
    }
    if (!lockFile.empty())
        ::unlink(lockFile.c_str());
    // Exclusive mode belongs to the terminal and not to this descriptor. While somebody else keeps
    // the device open it would outlast the close and go on refusing users other than root.
    if (fd >= 0 && how == "exclusive")
        ::ioctl(fd, TIOCNXCL);
    if (fd >= 0)
        ::close(fd);
    return 0;
}

namespace {
// Runs a look of this binary's to its end: the lines it printed, and how it ended when not well.
QStringList outputLines(const QString& program, const QStringList& arguments,
                        const QProcessEnvironment& environment)
{
    QProcess look;
    look.setProcessEnvironment(environment);
    look.start(program, arguments);
    // The look gets no input, so anything in it that reads finds the end at once.
    look.closeWriteChannel();
    if (!look.waitForFinished(10000)) {
        look.kill();
        look.waitForFinished(5000);
    }
    QStringList lines = QString::fromLocal8Bit(look.readAllStandardOutput()).split(QLatin1Char('\n'));
    // Splitting after the last newline leaves an empty piece, which would upset a comparison with
    // the expected lines.
    lines.removeAll(QString());
    // A bad end becomes one more line, so a test that compares the whole list also notices a crash
    // or an exit code set by the leak checker.
    if (look.exitStatus() != QProcess::NormalExit || look.exitCode() != 0)
        lines << QStringLiteral("exit %1: %2")
                     .arg(look.exitCode())
                     .arg(QString::fromLocal8Bit(look.readAllStandardError()));
    return lines;
}

// A look at the device as port COM7: prints the listed ports and the scan's left-out lines, then
// "opened" or the open's error. An opened port stays open while the look lives.
struct ScanAndOpen {
    explicit ScanAndOpen(const QByteArray& device)
    {
        map.devices[7] = QString::fromLocal8Bit(device);
        QStringList leftOut;
        // The scan comes before the open, so it describes the device as the look found it and not
        // as held by the look itself.
        for (const QString& listed : scanPorts(map.resolver(), &leftOut))
            std::printf("listed %s\n", qPrintable(listed));
        for (const QString& line : leftOut)
            std::printf("%s\n", qPrintable(line));
        port = std::make_unique<TApdComPort>(nullptr, map.resolver());
        // A PortError is a result to report, not a failure of the look, so the process still ends
        // with code 0.
        try {
            port->setComNumber(7);
            port->setOpen(true);
            std::printf("opened\n");
        } catch (const PortError& e) {
            std::printf("%s\n", e.what());
        }
    }
    // Declared before the port and so destroyed after it, because the port's resolver comes from
    // this map.
    DeviceMap map;
    std::unique_ptr<TApdComPort> port;
};
} // namespace

QString whyNoPrivateLockFolder()
{
    if (::geteuid() != 0)
        return QStringLiteral("a lock folder of its own needs a mount namespace, which needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        return QStringLiteral("unshare (util-linux) is missing");
    return {};
}

QStringList lookWithLockFile(const QString& device, const LockFileCase& lock)
{
    // A look as nobody must read the leak checker's suppressions at its end, from a folder that the
    // look's own /tmp does not hide.
    velkast::test::OrdinaryUserFiles files(QStringLiteral("/var/tmp"));
    // unshare gives the child its own mount namespace, and private propagation keeps its mounts
    // from the rest of the machine. The values after the flag arrive as argv[2] to argv[8] of
    // lockFolderMain(). The binary needs no copy here, since it starts as root and changes user
    // only later.
    return outputLines(QStringLiteral("unshare"),
                       {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                        QCoreApplication::applicationFilePath(), QString::fromLatin1(kLockFolderFlag), device,
                        lock.content, lock.mode, QString::number(lock.owner),
                        QString::number(lock.ageSeconds), lock.folderMode,
                        lock.asOrdinaryUser ? QStringLiteral("nobody") : QStringLiteral("root")},
                       files.environment());
}

int lockFolderMain(int argc, char** argv)
{
    // Program, flag and seven values make nine; code 2 tells a wrong call from the failures below,
    // which return 1.
    if (argc != 9)
        return 2;
    const QByteArray device = argv[2];
    const QByteArray content = argv[3];
    // The mode is read as octal, so "644" means rw-r--r--; the owner and the age are decimal.
    const auto mode = static_cast<mode_t>(std::strtol(argv[4], nullptr, 8));
    const auto owner = static_cast<uid_t>(std::strtol(argv[5], nullptr, 10));
    const long age = std::strtol(argv[6], nullptr, 10);
    const QByteArray folderMode = QByteArray("mode=") + argv[7];
    const bool asNobody = std::strcmp(argv[8], "nobody") == 0;
    const auto fail = [](const char* what) {
        std::printf("failed: %s: %s\n", what, std::strerror(errno));
        return 1;
    };
    // Both folders start out empty, so a lock file listed at the end was either placed below or
    // made by the look. Mounting needs root and must come before the change of user.
    if (::mount("tmpfs", "/run/lock", "tmpfs", 0, folderMode.constData()) != 0)
        return fail("mount /run/lock");
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return fail("mount /tmp");
    // Empty content means a look without a lock file; owner, mode and age then go unused.
    if (!content.isEmpty()) {
        const QByteArray path = "/run/lock/LCK.." + QFileInfo(QString::fromLocal8Bit(device))
                                                        .canonicalFilePath()
                                                        .mid(5)
                                                        .replace(QLatin1Char('/'), QLatin1Char('_'))
                                                        .toLocal8Bit();
        // A backslash followed by "n" in the argument becomes a real newline, so one argument can
        // carry several lines.
        const QByteArray text = QByteArray(content).replace("\\n", "\n");
        const int lock = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (lock < 0 || ::write(lock, text.constData(), static_cast<size_t>(text.size())) != text.size())
            return fail("lock file");
        ::close(lock);
        // Access and modification time both go back by `age` seconds: 3600 makes the file look an
        // hour old. This has to follow the write, which would set the modification time to now.
        const timespec then[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        // The owner's number serves as the group too. chmod() sets the exact mode, which the one
        // given to open() would not ensure because the umask cuts it.
        if (::fchownat(AT_FDCWD, path.constData(), owner, owner, 0) != 0 ||
            ::chmod(path.constData(), mode) != 0 || ::utimensat(AT_FDCWD, path.constData(), then, 0) != 0)
            return fail("lock file's owner, mode or age");
    }
    // The order matters: groups and gid go first, because after setresuid() the process may no
    // longer change them. Setting the real, effective and saved ids together leaves no way back to
    // root.
    if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                     ::setresuid(65534, 65534, 65534) != 0))
        return fail("nobody");

    QCoreApplication app(argc, argv);
    // Stays alive through the listing below, so lock files that exist only while the port is open
    // are shown as well.
    const ScanAndOpen look(device);
    for (const char* folder : {"/run/lock", "/tmp"}) {
        for (const QString& name :
             QDir(QString::fromLatin1(folder)).entryList({QStringLiteral("LCK..*")}, QDir::Files))
            std::printf("lock file %s/%s\n", folder, qPrintable(name));
    }
    std::fflush(stdout);
    return 0;
}

QStringList lookAsOrdinaryUser(const QString& device)
{
    velkast::test::OrdinaryUserFiles files;
    // The folder and this copy vanish with `files`, which is why outputLines() must have waited
    // for the child before this function returns.
    const QString program = files.copy(QCoreApplication::applicationFilePath());
    // The flag and the device follow the program's path, so setpriv hands them on to the program
    // and does not take them as its own.
    return outputLines(QStringLiteral("setpriv"),
                       velkast::test::OrdinaryUserFiles::setprivArguments(program)
                           << QString::fromLatin1(kLookFlag) << device,
                       files.environment());
}

int lookMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The port opened here is closed again when `look` is destroyed on return.
    const ScanAndOpen look(argv[2]);
    return 0;
}

int resolveMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv); // for the executable's own path
    const DeviceResolver devices = defaultDeviceResolver();
    char line[64];
    // Every line read, whatever it says, asks for port 7 afresh from the same resolver, so a test
    // can change things between two questions to one process. The end of input ends the loop.
    while (std::fgets(line, sizeof line, stdin)) {
        std::printf("%s\n", qPrintable(devices(7)));
        // Sends each answer at once, because the asker may wait for it before writing the next
        // line.
        std::fflush(stdout);
    }
    return 0;
}

bool exclusiveMode(const QString& device)
{
    const int fd = openDevice(device.toLocal8Bit().constData());
    // Root gets past exclusive mode, so for root the open succeeds and the flag has to be asked
    // for below. Errors other than EBUSY count as not exclusive.
    if (fd < 0)
        return errno == EBUSY; // refused by exclusive mode, when not root
    const bool on = exclusiveOn(fd);
    ::close(fd);
    return on;
}

// The watch sees opens by any process, the test's own included, from here on. Non-blocking reads
// let take() stop when no event is left.
OpenCounter::OpenCounter(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK))
{
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.toLocal8Bit().constData(),
                                       IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        throw std::runtime_error("inotify failed");
}

OpenCounter::~OpenCounter()
{
    ::close(fd_);
}

// Reading removes the events from the queue, so each call reports only what happened since the one
// before.
OpenCounter::Counts OpenCounter::take()
{
    Counts counts;
    alignas(inotify_event) char buf[4096];
    ssize_t n;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
            if (event->mask & IN_OPEN)
                ++counts.opens;
            // The kernel reports a close as one of two events, depending on whether the descriptor
            // could write; both count.
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                ++counts.closes;
            // Events vary in size: a fixed header, then `len` bytes of name, which is 0 when the
            // watched path is itself the file.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return counts;
}

int descriptorsOn(const QString& device, const QString& process)
{
    // The links under /proc show real paths, so a symbolic link to the device has to be resolved
    // first. A device that is already gone has no canonical path, and the given one is used.
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QByteArray target = QFile::encodeName(canonical.isEmpty() ? device : canonical);
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(process));
    // QDir::System is needed to list links that lead to devices or to nothing.
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
        // readlink() adds no terminating zero, so the length has to be carried along. A descriptor
        // closed since the listing gives -1, becomes an empty text and matches nothing.
        const ssize_t length =
            ::readlink(QFile::encodeName(descriptors.filePath(name)).constData(), link, sizeof link);
        // A pseudo-terminal whose other side has gone reads as "(deleted)" but is still held.
        const QByteArray linked(link, length > 0 ? length : 0);
        if (linked == target || linked == target + " (deleted)")
            ++count;
    }
    return count;
}

} // namespace velkast::serial::test

/*
 * Provides what the serial tests share: waits that keep the Qt event loop running, a
 * pseudo-terminal driven from its master side, a process that holds a device, a counter of opens
 * and closes, and a CPU clock. Pty reads and writes through those waits, so a port in the same
 * thread can do its part meanwhile. PortHolder and holdPortMain are the two ends of one exchange:
 * a line of output reports the result, and the end of input tells the child to stop.
 */
#include "SerialTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace velkast::serial::test {

void pumpFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The condition is tested before the clock, so one that already holds returns true without running
// the loop, and one met in the last slice still counts. The wait can overrun the limit by about
// one 5 ms slice.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.hasExpired(timeoutMs))
            return false;
        pumpFor(5);
    }
    return true;
}

Pty::Pty()
{
    char name[128] = {};
    // Fills name with the slave's path. The master is then made non-blocking, since a read with
    // nothing waiting would otherwise stall the event loop.
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    path_ = QString::fromLocal8Bit(name);
}

Pty::~Pty()
{
    closeMaster();
    if (slave_ >= 0)
        ::close(slave_);
}

void Pty::closeMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // Makes a second call, such as the destructor's after a hang-up, do nothing; closing the old
    // number again could hit a descriptor opened since.
    master_ = -1;
}

void Pty::write(const QByteArray& bytes)
{
    qsizetype done = 0;
    QElapsedTimer timer;
    timer.start();
    while (done < bytes.size() && !timer.hasExpired(3000)) {
        const ssize_t n =
            ::write(master_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0)
            done += n;
        else
            pumpFor(5); // the port reads on the event loop, making room
    }
    if (done != bytes.size())
        throw std::runtime_error("writing to the pseudo-terminal timed out");
}

// Each check drains whatever has arrived, so the result can be longer than size. After a timeout
// it is shorter, without an exception, and the caller has to compare.
QByteArray Pty::read(qsizetype size, int timeoutMs)
{
    QByteArray got;
    pumpUntil(
        [&] {
            char buf[4096];
            ssize_t n;
            while ((n = ::read(master_, buf, sizeof buf)) > 0)
                got.append(buf, n);
            return got.size() >= size;
        },
        timeoutMs);
    return got;
}

QByteArray Pty::readFor(int ms)
{
    // A size that cannot be reached, so the wait runs its full time.
    return read(std::numeric_limits<qsizetype>::max(), ms);
}

termios Pty::settings() const
{
    termios t{};
    if (::tcgetattr(master_, &t) != 0)
        throw std::runtime_error("tcgetattr failed");
    return t;
}

PortHolder::PortHolder(const QString& device)
{
    process_.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHoldPortFlag), device});
    // Any other first line, such as "failed: ...", or none in time leaves holds_ false, so callers
    // must check holds() before relying on the device being taken.
    if (process_.waitForStarted(5000) && process_.waitForReadyRead(5000))
        holds_ = process_.readLine().trimmed() == "held";
}

PortHolder::~PortHolder()
{
    process_.closeWriteChannel(); // the holder lets go at the end of its input
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

int holdPortMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QSerialPort port;
    port.setPortName(QString::fromLocal8Bit(argv[2]));
    if (!port.open(QIODevice::ReadWrite)) {
        std::printf("failed: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    std::printf("held\n");
    // Output to a pipe is buffered, so without the flush the parent would wait its 5 s in vain.
    std::fflush(stdout);
    // Until the test closes our input, or dies; bounded in case neither happens.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char c;
    QElapsedTimer timer;
    timer.start();
    while (!timer.hasExpired(60000)) {
        // Polling in 1 s steps lets the 60 s bound be checked while nothing arrives. Bytes that do
        // arrive are dropped; a read of 0 is the end of input.
        if (::poll(&in, 1, 1000) > 0 && ::read(STDIN_FILENO, &c, 1) <= 0)
            break;
    }
    return 0;
}

OpenCounter::OpenCounter(const QString& path) : fd_(::inotify_init1(IN_NONBLOCK))
{
    // Which close event comes depends on whether the file was open for writing, so both are
    // watched.
    if (fd_ < 0 || ::inotify_add_watch(fd_, path.toLocal8Bit().constData(),
                                       IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        throw std::runtime_error("inotify failed");
}

OpenCounter::~OpenCounter()
{
    ::close(fd_);
}

// Empties the queue, so a later call counts just what happened since this one. The non-blocking
// descriptor ends the loop once nothing is left.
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
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
                ++counts.closes;
            // Records vary in length: a 16-byte header plus len bytes of name. With len 0, a read
            // of 32 bytes holds two events, at 0 and 16.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return counts;
}

// Counts processor time of the whole process, so time spent blocked adds nothing; the difference
// between two calls shows whether a wait was idle.
double processCpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace velkast::serial::test

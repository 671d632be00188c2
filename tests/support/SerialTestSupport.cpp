#include "SerialTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <cstdio>
#include <stdexcept>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace velkast::serial::test {

PortHolder::PortHolder(const QString& device)
{
    process_.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kHoldPortFlag), device});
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
    std::fflush(stdout);
    // Until the test closes our input, or dies; bounded in case neither happens.
    pollfd in{STDIN_FILENO, POLLIN, 0};
    char c;
    QElapsedTimer timer;
    timer.start();
    while (!timer.hasExpired(60000)) {
        if (::poll(&in, 1, 1000) > 0 && ::read(STDIN_FILENO, &c, 1) <= 0)
            break;
    }
    return 0;
}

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
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return counts;
}

int descriptorsOn(const QString& device, const QString& process)
{
    const QString canonical = QFileInfo(device).canonicalFilePath();
    const QByteArray target = QFile::encodeName(canonical.isEmpty() ? device : canonical);
    int count = 0;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(process));
    for (const QString& name : descriptors.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char link[4096];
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

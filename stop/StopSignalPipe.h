#pragma once

// The stop requests of a Unix program (SIGTERM, SIGINT, SIGHUP) as a descriptor to wait on: plain POSIX,
// for a poll loop and for the event loop's notifier alike.

namespace velkast::stop {

// While it lives, each stop request writes a byte to a socket whose other end fd() reads, so that a
// program waiting on descriptors wakes up; the handler does nothing else. The handlers are installed
// with SA_RESTART, and the stop requests get their default back when it goes. One at a time: the
// handler's socket is the process's.
class StopSignalPipe {
public:
    // Throws std::system_error when the sockets cannot be made.
    StopSignalPipe();
    ~StopSignalPipe();
    StopSignalPipe(const StopSignalPipe&) = delete;
    StopSignalPipe& operator=(const StopSignalPipe&) = delete;

    // Readable once a stop request has come; non-blocking.
    int fd() const;
    // Reads what the stop requests wrote, so that fd() waits for the next one.
    void drain() const;
};

} // namespace velkast::stop

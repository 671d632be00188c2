/*
 * Opens a pseudo-terminal and plays its controlling side, while the program under test opens the
 * device by its path. The controller is non-blocking: writeSome() and read() try first, and
 * write() and read() use poll() to wait when nothing moves. A second descriptor on the device side
 * stays open until destruction, which keeps the line alive between the program's opens and gives
 * suspendOutput() something to act on. After hangUp() only that descriptor is left.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace velkast::test {

namespace {
[[noreturn]] void fail(const char* what)
{
    // Reads errno, so nothing that could change it may run between the failed call and this one.
    throw std::system_error(errno, std::generic_category(), what);
}
} // namespace

PseudoTerminal::PseudoTerminal(LineSettings line)
{
    // The programs a test starts must not inherit either side (open() sets close-on-exec): a child
    // holding the controller would keep the line up after the test hangs up.
    const BlockedTerminals::Terminal terminal = blocked_.open();
    controller_ = terminal.controller;
    keptDevice_ = terminal.device;
    if (line == LineSettings::Raw) {
        termios raw{};
        ::tcgetattr(keptDevice_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(keptDevice_, TCSANOW, &raw);
    }
    ::fcntl(controller_, F_SETFL, ::fcntl(controller_, F_GETFL) | O_NONBLOCK);
    devicePath_ = terminal.devicePath;
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
    if (keptDevice_ >= 0)
        ::close(keptDevice_);
}

void PseudoTerminal::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t written = writeSome(bytes);
        // Zero means the terminal is full. The wait is cut into 100 ms steps, after each of which
        // the write is tried again.
        if (written == 0) {
            pollfd ready{controller_, POLLOUT, 0};
            ::poll(&ready, 1, 100);
        }
        bytes.remove_prefix(written);
    }
}

std::size_t PseudoTerminal::writeSome(std::string_view bytes)
{
    // May take only part of the bytes; the caller drops the returned count from the front and
    // sends the rest later.
    const auto written = ::write(controller_, bytes.data(), bytes.size());
    if (written >= 0)
        return static_cast<std::size_t>(written);
    if (errno == EAGAIN || errno == EINTR)
        return 0;
    fail("write to pseudo-terminal");
}

std::string PseudoTerminal::read(std::size_t count, std::chrono::milliseconds timeout)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (received.size() < count) {
        char buffer[4096];
        // Reading comes before the look at the clock, so a timeout of zero still collects what is
        // waiting. The size limit leaves bytes beyond `count` for the next call.
        const auto got = ::read(controller_, buffer, std::min(sizeof buffer, count - received.size()));
        if (got > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
            continue;
        }
        // EIO is what Linux reports when no device side is open; it counts as nothing to read yet.
        if (got < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
            fail("read from pseudo-terminal");
        // Rounded up, so 0.3 ms left becomes a 1 ms wait and not a poll() of zero that would spin.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{controller_, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
    }
    return received;
}

std::string PseudoTerminal::drain(std::chrono::milliseconds quiet)
{
    std::string received;
    for (;;) {
        // Each piece that arrives starts the quiet time anew, so a program that keeps sending
        // keeps this loop going.
        const std::string more = read(4096, quiet);
        if (more.empty())
            return received;
        received += more;
    }
}

termios PseudoTerminal::settings() const
{
    termios line{};
    // On Linux, asking the controller gives the settings of the device side.
    if (::tcgetattr(controller_, &line) != 0)
        fail("tcgetattr on pseudo-terminal");
    return line;
}

void PseudoTerminal::suspendOutput(bool suspended)
{
    if (::tcflow(keptDevice_, suspended ? TCOOFF : TCOON) != 0)
        fail("tcflow on pseudo-terminal");
}

void PseudoTerminal::hangUp()
{
    if (controller_ >= 0)
        ::close(controller_);
    // Marks the descriptor as closed, so the destructor's own hangUp() cannot close a number that
    // has since been given to something else.
    controller_ = -1;
}

} // namespace velkast::test

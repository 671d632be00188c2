// A test device: the modem lines of a serial port, on a pseudo-terminal, for programs run under wine.
//
// Why it exists: wine's serial layer reads the modem lines (TIOCMGET) for every wait on a port, and a
// Linux pseudo-terminal has no modem lines, so it refuses that ioctl ("Inappropriate ioctl for
// device"). Wine then ends the wait at once as cancelled, and a Windows program never receives a byte
// on a COM port mapped to a pseudo-terminal. Loaded into wine with LD_PRELOAD, this library answers the
// four modem-line requests on a pseudo-terminal as a port with CTS, DSR and CD on would, and keeps what
// the program sets (DTR, RTS). Every other request, and these four on anything but a pseudo-terminal,
// go to the C library as they came.
//
// A real serial port needs none of this: its driver answers these requests itself.

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

// The lines a connected modem keeps on; DTR and RTS are the program's own.
constexpr int linesOn = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
constexpr int programLines = TIOCM_DTR | TIOCM_RTS;

// The lines the program set, shared by all its terminals: a program under test opens one port.
std::atomic<int> setLines{TIOCM_DTR | TIOCM_RTS};

// A pseudo-terminal's device side: Unix98 pseudo-terminals have the character majors 136 to 143.
bool isPseudoTerminal(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    const unsigned major = major(status.st_rdev);
    return major >= 136 && major <= 143;
}

using IoctlFunction = int (*)(int, unsigned long, ...);

IoctlFunction cLibraryIoctl()
{
    static const auto next = reinterpret_cast<IoctlFunction>(dlsym(RTLD_NEXT, "ioctl"));
    return next;
}

bool isModemLineRequest(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int answerModemLines(unsigned long request, int* lines)
{
    if (lines == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case TIOCMGET:
        *lines = linesOn | setLines.load();
        return 0;
    case TIOCMSET:
        setLines.store(*lines & programLines);
        return 0;
    case TIOCMBIS:
        setLines.fetch_or(*lines & programLines);
        return 0;
    default: // TIOCMBIC
        setLines.fetch_and(~(*lines & programLines));
        return 0;
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (isModemLineRequest(request) && isPseudoTerminal(fd))
        return answerModemLines(request, static_cast<int*>(argument));
    const auto next = cLibraryIoctl();
    if (next == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return next(fd, request, argument);
}

// A serial lock file written without a sync to disk (Linux, glibc).
//
// QSerialPort writes its lock file through QLockFile, which syncs it with fdatasync before the open
// goes on, and has no way to be told otherwise; the sync costs the open a flush of the disk, tens of
// milliseconds under load. A lock file's bytes need no durability: after a crash its process is gone
// either way. This program's own fdatasync stands in front of the C library's for the whole process
// (the dynamic linker binds Qt's call to the executable's definition first): it leaves out the sync
// of a lock file in the serial lock folders, told by its name (LCK..ttyUSB0), and syncs every other
// file as the C library does.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool isSerialLockFile(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link, target, sizeof target);
    if (length <= 0)
        return false;
    const std::string_view path(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash != std::string_view::npos && path.substr(slash + 1).rfind("LCK..", 0) == 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    if (isSerialLockFile(fd))
        return 0;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

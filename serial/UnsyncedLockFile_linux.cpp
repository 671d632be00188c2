// The port component's lock file, written without a sync to disk (Linux, glibc).
//
// QSerialPort writes its lock file through QLockFile, which syncs the file with fdatasync before the
// open goes on, and has no way to be told otherwise. This program's own fdatasync stands in front of
// the C library's for the whole process (the dynamic linker binds Qt's call to the executable's
// definition first): it skips the sync only while an open on the same thread holds an
// UnsyncedLockFile, and syncs as the C library does at any other time (the settings file's safe
// replacement included).
#include "TApdComPortPlatform.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace velkast::serial::detail {

namespace {

thread_local int unsyncedOpens = 0;

} // namespace

UnsyncedLockFile::UnsyncedLockFile()
{
    ++unsyncedOpens;
}

UnsyncedLockFile::~UnsyncedLockFile()
{
    --unsyncedOpens;
}

} // namespace velkast::serial::detail

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd)
{
    if (velkast::serial::detail::unsyncedOpens > 0)
        return 0;
    return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

/*
 * Opens pseudo-terminals and passes over those whose name a foreign lock file blocks. open() asks
 * the kernel for a pair, has foreignLockOn check its device path, and either returns it or keeps
 * both ends in held_ and tries again. Keeping them open is what moves the search on, since a
 * closed number could come straight back.
 */
#include "BlockedTerminals.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velkast::test {

namespace {

// Whether `pid` is a live process of this user; a lock naming one goes away with it.
bool isOurLiveProcess(pid_t pid)
{
    // Signal 0 only tests that the process exists. EPERM means it does but may not be signalled,
    // so the owner of its /proc entry decides.
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno != EPERM))
        return false;
    struct stat st {};
    const std::string proc = "/proc/" + std::to_string(pid);
    return ::stat(proc.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// The decimal pid on the file's first line (UUCP's and QLockFile's forms); 0 when unreadable.
pid_t lockFilePid(const std::string& path)
{
    // Reading a number skips leading blanks, so "      1234" gives 1234. The 0 for a bad file
    // makes isOurLiveProcess false, and such a lock then counts as blocking.
    std::ifstream file(path);
    long pid = 0;
    if (!(file >> pid) || pid <= 0)
        return 0;
    return static_cast<pid_t>(pid);
}

// A sticky folder (/run/lock) lets only the file's owner, the folder's owner and root remove it.
bool mayRemove(const std::string& folder, const struct stat& file)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0)
        return false;
    const uid_t me = ::geteuid();
    return !(st.st_mode & S_ISVTX) || me == 0 || file.st_uid == me || st.st_uid == me;
}

void sayOnce(const std::string& lock, const std::string& devicePath)
{
    static std::mutex guard;
    static std::set<std::string> said;
    const std::lock_guard<std::mutex> hold(guard);
    if (said.insert(lock).second)
        std::fprintf(stderr,
                     "%s blocks %s (another user's lock file this user may not remove): the tests take "
                     "another pseudo-terminal\n",
                     lock.c_str(), devicePath.c_str());
}

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string foreignLockOn(const std::string& devicePath)
{
    const std::string dev = "/dev/";
    // /dev/pts/3 becomes pts/3, then pts_3, so the file looked for is LCK..pts_3.
    std::string name =
        devicePath.compare(0, dev.size(), dev) == 0 ? devicePath.substr(dev.size()) : devicePath;
    for (char& c : name) {
        if (c == '/')
            c = '_';
    }
    std::set<std::string> seen;
    for (const char* folder : {"/run/lock", "/var/lock"}) {
        char real[PATH_MAX];
        // /var/lock is often a link to /run/lock; the resolved path keeps one folder from being
        // checked twice.
        if (::realpath(folder, real) == nullptr || !seen.insert(real).second)
            continue;
        const std::string path = std::string(real) + "/LCK.." + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid() || mayRemove(real, st))
            continue;
        if (!isOurLiveProcess(lockFilePid(path)))
            return path;
    }
    return {};
}

BlockedTerminals::~BlockedTerminals()
{
    for (const int fd : held_)
        ::close(fd);
}

BlockedTerminals::Terminal BlockedTerminals::open()
{
    // Ends with an unblocked terminal, whose two descriptors the caller must close, or with an
    // exception when openpty fails. Only blocked pairs are closed by the destructor.
    for (;;) {
        Terminal terminal;
        char name[256] = {};
        if (::openpty(&terminal.controller, &terminal.device, name, nullptr, nullptr) != 0)
            fail("openpty");
        ::fcntl(terminal.controller, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal.device, F_SETFD, FD_CLOEXEC);
        terminal.devicePath = name;
        const std::string lock = foreignLockOn(terminal.devicePath);
        if (lock.empty())
            return terminal;
        sayOnce(lock, terminal.devicePath);
        held_.push_back(terminal.controller);
        held_.push_back(terminal.device);
    }
}

void BlockedTerminals::setAsideUpToFree()
{
    const Terminal free = open();
    ::close(free.controller);
    ::close(free.device);
}

} // namespace velkast::test

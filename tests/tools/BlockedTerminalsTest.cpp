// The fixtures' way past lock files that another user left on pseudo-terminal names, seen as an
// ordinary user in a mount namespace whose /run/lock is a new, empty folder: nothing is left behind
// in the machine's own lock folder.
#include "BlockedTerminals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

// A pid that no process has: a child that has ended and been reaped.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

bool writeLock(const std::string& name, pid_t pid, uid_t owner)
{
    const std::string path = "/run/lock/LCK.." + name;
    std::ofstream(path) << pid << "\nvelkast\n";
    return ::chown(path.c_str(), owner, owner) == 0 && ::chmod(path.c_str(), 0644) == 0;
}

// Runs `check` in a child with a private /run/lock and as nobody; what it returns, or why it could not.
template <typename Prepare, typename Check>
std::string asNobodyWithOwnLockFolder(Prepare prepare, Check check)
{
    int out[2];
    if (::pipe(out) != 0)
        return "pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result;
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
            result = std::string("skip: no private /run/lock: ") + std::strerror(errno);
        else if (!prepare())
            result = "prepare failed";
        else if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                 ::setresuid(nobody, nobody, nobody) != 0)
            result = std::string("skip: cannot become nobody: ") + std::strerror(errno);
        else
            result = check();
        [[maybe_unused]] const auto written = ::write(out[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string result;
    char buffer[512];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    return result;
}

const char* const needsRoot =
    "needs root: to mount a private /run/lock and to leave a lock file another user owns";

TEST(BlockedTerminals, TellsWhichLeftoversBlockANameForThisUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needsRoot;
    const pid_t dead = deadPid();
    struct Case {
        const char* name;
        pid_t pid;
        uid_t owner;
        bool blocks;
    };
    // Names no terminal has: only the lock files count here.
    const Case cases[] = {
        {"pts_901", dead, 0, true},       // root's, its process ended
        {"pts_902", 1, 0, true},          // root's, its process alive but not this user's
        {"pts_903", dead, nobody, false}, // this user's own: the program replaces it
        {"pts_904", 0, 0, false},         // no lock file at all
    };
    const std::string result = asNobodyWithOwnLockFolder(
        [&] {
            for (const Case& c : cases) {
                if (c.pid != 0 && !writeLock(c.name, c.pid, c.owner))
                    return false;
            }
            return true;
        },
        [&] {
            std::string seen;
            for (const Case& c : cases)
                seen += std::string(c.name) + "=" +
                        velkast::test::foreignLockOn(std::string("/dev/pts/") + (c.name + 4)) + ";";
            return seen;
        });
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result.substr(6);
    std::string expected;
    for (const Case& c : cases)
        expected +=
            std::string(c.name) + "=" + (c.blocks ? std::string("/run/lock/LCK..") + c.name : "") + ";";
    EXPECT_EQ(result, expected);
}

TEST(BlockedTerminals, StepsPastAStaleForeignLockAndHoldsItsNumber)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << needsRoot;
    const pid_t dead = deadPid();
    std::string blocked; // the next terminal's name, as the kernel would hand it out
    const std::string result = asNobodyWithOwnLockFolder(
        [&] {
            int controller = -1;
            int device = -1;
            char name[256] = {};
            if (::openpty(&controller, &device, name, nullptr, nullptr) != 0)
                return false;
            ::close(controller);
            ::close(device);
            blocked = name;
            return blocked.rfind("/dev/pts/", 0) == 0 && writeLock("pts_" + blocked.substr(9), dead, 0);
        },
        [&] {
            velkast::test::BlockedTerminals terminals;
            const auto taken = terminals.open();
            // While the fixture lives, the blocked number stays taken.
            int controller = -1;
            int device = -1;
            char next[256] = {};
            if (::openpty(&controller, &device, next, nullptr, nullptr) != 0)
                return std::string("openpty failed");
            ::close(controller);
            ::close(device);
            ::close(taken.controller);
            ::close(taken.device);
            return "taken " + std::string(taken.devicePath == blocked ? "blocked" : "other") + ", next " +
                   std::string(next == blocked ? "blocked" : "other");
        });
    if (result.rfind("skip: ", 0) == 0)
        GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "taken other, next other");
}

} // namespace

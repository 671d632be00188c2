#pragma once

#include <string>
#include <vector>

namespace velkast::test {

// The lock file that keeps this user from opening `devicePath` (/dev/pts/3): one in /run/lock or
// /var/lock that another user left, that this user may not remove, naming a process that has ended
// or is not this user's. Empty when there is none. The programs rightly refuse such a device, so a
// fixture takes another pseudo-terminal instead of failing every test that runs after the leftover.
std::string foreignLockOn(const std::string& devicePath);

// A new pseudo-terminal whose name no such lock file blocks. Blocked ones are held open here until
// this ends, so that the kernel does not hand their numbers out again meanwhile.
class BlockedTerminals {
public:
    struct Terminal {
        int controller = -1;
        int device = -1;
        std::string devicePath;
    };

    BlockedTerminals() = default;
    ~BlockedTerminals();
    BlockedTerminals(const BlockedTerminals&) = delete;
    BlockedTerminals& operator=(const BlockedTerminals&) = delete;

    // Both sides close on exec. Says on stderr, once for each lock file, which one it steps past.
    Terminal open();

    // Holds the numbers a foreign lock blocks up to the next free one, then leaves that one free, for
    // a program that makes its own pseudo-terminal next (the kernel hands out the lowest number).
    void setAsideUpToFree();

private:
    std::vector<int> held_;
};

} // namespace velkast::test

#pragma once

// What /proc tells of other processes: their names, the devices they have open and their flocks
// (Linux).

#include <QString>

#include <optional>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace velkast::serial {

// "process 812, picocom", or without the name when /proc does not tell.
QString processText(pid_t pid);

bool isAlive(pid_t pid);

// The processes other than this one that have a device open, as far as this user may look into
// /proc (an ordinary user sees only their own); `complete` is false when some could not be looked at.
struct Openers {
    std::vector<pid_t> pids;
    bool complete = true;
};
Openers openersOf(dev_t device);

// Who holds the flock on the file, as /proc/locks tells; nothing when it does not.
std::optional<pid_t> flockOwner(const struct stat& file);

} // namespace velkast::serial

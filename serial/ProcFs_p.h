#pragma once

// What /proc tells of other processes: their names, the devices they have open and their flocks
// (Linux).

#include <QString>

#include <memory>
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
// `flockOwner` is the process whose flock holds the device, where the descriptor that holds it shows
// it (its fdinfo): one of theirs, or another descriptor of this process's own.
struct Openers {
    std::vector<pid_t> pids;
    std::optional<pid_t> flockOwner;
    bool complete = true;
};
Openers openersOf(dev_t device);

// Who holds the flock on the file, as /proc/locks tells; nothing when it does not. Reading /proc/locks
// takes the kernel's lock table for writing, which waits for a grace period of RCU: tens of
// milliseconds after a pause (see docs/benchmarks.md).
std::optional<pid_t> flockOwner(const struct stat& file);

// Who holds an flock on the device: the openers' descriptors tell it for every process the walk could
// look at; /proc/locks is read only for those it could not. Nothing when nobody does.
std::optional<pid_t> flockHolder(const struct stat& device, const Openers& openers);

// While one lives on this thread, every look at a device shares one walk through /proc/*/fd and at
// most one read of /proc/locks, as a scan of all ports at start needs them once; the processes'
// descriptors are named then, the flocks read when asked. One made while another lives shares the
// other's. Without one, each look reads afresh.
class ProcSnapshot {
public:
    // `AtOnce` begins the walk on a thread of its own, so that it overlaps whatever this thread does
    // until the first look asks for it.
    enum class Walking { WhenAsked, AtOnce };
    explicit ProcSnapshot(Walking walking = Walking::WhenAsked);
    ~ProcSnapshot();
    ProcSnapshot(const ProcSnapshot&) = delete;
    ProcSnapshot& operator=(const ProcSnapshot&) = delete;

    struct Cache;

private:
    std::unique_ptr<Cache> cache_;
    Cache* outer_; // the one that was current, again when this one ends
};

} // namespace velkast::serial

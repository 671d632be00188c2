#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velkast::bench {

// What the feeder sends: each byte and when, in seconds from the start. The first lines warm up
// (fonts, glyph caches, first paints) and are not measured.
struct PacedBytes {
    std::string bytes;
    std::vector<double> at;
    double byteSeconds = 0; // one byte's time on the line
    std::size_t warmUpBytes = 0;
    double measuredSeconds() const { return at.back() - at[warmUpBytes - 1]; }
};

// Answer-backs alternately switching on and off: "answer-back" starts one every 50 ms, "back-to-back"
// sends them without a pause; for `seconds` after the warm-up, at `bytesPerSecond`.
PacedBytes pacedBytes(const std::string& pattern, double seconds, double bytesPerSecond);

// Runs in a process of its own, so none of its time counts as the reader's: waits for the go on `go`,
// then writes each byte at its time.
// `controller` is the side to write to, or -1 to open `device` once the go has come (the UART).
// A 16550's receiver hands bytes over `fifo` at a time (its trigger level), the rest of a line when
// the line falls silent; an emulated one passes on every byte at once, so the feeder writes them in
// those groups, each at the time its last byte has arrived. 1: byte by byte.
[[noreturn]] void feed(const PacedBytes& paced, int controller, const std::string& device, std::size_t fifo,
                       int go);

// Processor time of this process, user and system, in seconds.
struct CpuTime {
    double user = 0;
    double system = 0;
    double total() const { return user + system; }
    CpuTime operator-(const CpuTime& other) const { return {user - other.user, system - other.system}; }
};

CpuTime cpuTime();

// "back-to-back", or "back-to-back on /dev/ttyS0 (loopback), 8 bytes at a time".
std::string paceName(const std::string& pattern, const std::string& uart, std::size_t fifo);

// What a UART lost: an emulated one drops what comes while its 64-byte receive FIFO is full, as a
// real one overruns, when the machine leaves its interrupt waiting (a busy host).
void printLost(const std::string& name, std::size_t consumed, const PacedBytes& paced);

// The floor under any program at this pace on this machine: no Qt, no window, only a poll and a
// read for each byte, as the event loop does at the least. Reads `path` after giving the feeder the
// go on `go`. On a UART (`lossy`) bytes may be lost: the run ends 2 s after the last byte was due.
// Returns the exit status.
int paceFloor(const std::string& path, int go, const PacedBytes& paced, const std::string& what, bool lossy);

} // namespace velkast::bench

#pragma once

// A Modbus TCP client of serve's station, on libmodbus, for the checks against the unit's history: one
// connection reads coils 0-7 (or part of them) and registers 0-1 over and over, another writes coils at
// random (one with FC05, several with FC15), each on a thread of its own so that reads go on while a
// write waits for the unit's verdict. Every reply is kept with the states it says and when it was asked
// and received, on the steady clock that velkast-sim's --history uses. Plain C++ (Linux).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;

namespace velkast::test {

// One reply and what it says.
struct ModbusReply {
    long long asked = 0;    // the request about to go, in microseconds
    long long received = 0; // its reply in
    std::string request;    // "FC01 0-7", "FC15 2-4=101", ...
    std::string answer;     // the values, or the exception
    // Each output said to be in a state: a read that succeeded, registers 0-1 for each known output,
    // a write's normal reply for each written coil. An exception says nothing.
    std::vector<std::pair<int, bool>> states;
    bool write = false;
    bool exception = false;
    bool coilRead = false;
};

struct ModbusClientOptions {
    int port = 0;
    std::uint32_t seed = 1;
    // How long a request's reply is waited for: longer than the slowest write can be answered in.
    std::chrono::milliseconds responseTimeout{30000};
};

class ModbusRandomClient {
public:
    // The most coils one write takes.
    static constexpr int longestWrite = 3;

    // Connects both connections and starts; throws std::runtime_error when it cannot connect.
    explicit ModbusRandomClient(const ModbusClientOptions& options);
    ~ModbusRandomClient();
    ModbusRandomClient(const ModbusRandomClient&) = delete;
    ModbusRandomClient& operator=(const ModbusRandomClient&) = delete;

    // Lets the write on its way end, then writes no more; reads go on.
    void stopWriting();
    // Lets the requests on their way end, then stops both.
    void stop();
    // Every reply, once stopped.
    const std::vector<ModbusReply>& replies() const { return replies_; }
    // What went wrong with the connections themselves (no reply in time, a connection lost); empty
    // when nothing did.
    const std::string& trouble() const { return trouble_; }

private:
    void reading(std::uint32_t seed);
    void writing(std::uint32_t seed);
    // Sleeps for up to `pause`, less once `stopping` is set.
    void pause(std::chrono::milliseconds pause, const std::atomic<bool>& stopping) const;
    void keep(ModbusReply reply);
    // Notes what went wrong and connects `context` again; false when it cannot.
    bool recover(_modbus* context, const std::string& what);

    ModbusClientOptions options_;
    _modbus* reads_ = nullptr;
    _modbus* writes_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stoppingWrites_{false};
    std::mutex mutex_;
    std::vector<ModbusReply> replies_;
    std::string trouble_;
    std::thread reader_;
    std::thread writer_;
};

} // namespace velkast::test

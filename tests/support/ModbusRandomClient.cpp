#include "ModbusRandomClient.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <utility>

namespace velkast::test {

namespace {

using Clock = std::chrono::steady_clock;

long long nowMicros()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

modbus_t* connected(const ModbusClientOptions& options)
{
    modbus_t* context = modbus_new_tcp("127.0.0.1", options.port);
    if (!context)
        throw std::runtime_error("modbus_new_tcp: " + std::string(modbus_strerror(errno)));
    const auto timeout =
        std::chrono::duration_cast<std::chrono::microseconds>(options.responseTimeout).count();
    modbus_set_response_timeout(context, std::uint32_t(timeout / 1'000'000),
                                std::uint32_t(timeout % 1'000'000));
    if (modbus_connect(context) < 0) {
        const std::string why = modbus_strerror(errno);
        modbus_free(context);
        throw std::runtime_error("cannot connect to the station's Modbus port " +
                                 std::to_string(options.port) + ": " + why);
    }
    return context;
}

// The exception a failed request was answered with, or 0 when it got no reply at all.
int exceptionOf(int error)
{
    return error > MODBUS_ENOBASE && error <= EMBXGTAR ? error - MODBUS_ENOBASE : 0;
}

std::string exceptionText(int exception)
{
    char text[32];
    std::snprintf(text, sizeof text, "exception 0x%02X", unsigned(exception));
    return text;
}

std::string range(int address, int count)
{
    return std::to_string(address) + "-" + std::to_string(address + count - 1);
}

std::string bitsText(const std::uint8_t* bits, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += bits[i] ? '1' : '0';
    return text;
}

// The reply of a request that returned `rc` with `error`: an exception says nothing; none when no
// reply came at all, errno then saying why.
std::optional<ModbusReply> answered(ModbusReply reply, int rc, int error)
{
    if (rc >= 0)
        return reply;
    const int exception = exceptionOf(error);
    if (!exception) {
        errno = error;
        return std::nullopt;
    }
    reply.exception = true;
    reply.answer = exceptionText(exception);
    reply.states.clear();
    return reply;
}

// FC01: every coil read says its output's state.
std::optional<ModbusReply> readCoils(modbus_t* context, int address, int count)
{
    ModbusReply reply;
    std::uint8_t bits[8] = {};
    reply.request = "FC01 " + range(address, count);
    reply.asked = nowMicros();
    const int rc = modbus_read_bits(context, address, count, bits);
    const int error = errno;
    reply.received = nowMicros();
    reply.coilRead = rc >= 0;
    reply.answer = bitsText(bits, count);
    for (int i = 0; i < count; ++i)
        reply.states.emplace_back(address + i + 1, bits[i] != 0);
    return answered(std::move(reply), rc, error);
}

// FC03 or FC04 of registers 0-1: the state of each output whose known bit is set.
std::optional<ModbusReply> readRegisters(modbus_t* context, bool holding)
{
    ModbusReply reply;
    std::uint16_t values[2] = {};
    reply.request = holding ? "FC03 0-1" : "FC04 0-1";
    reply.asked = nowMicros();
    const int rc = holding ? modbus_read_registers(context, 0, 2, values)
                           : modbus_read_input_registers(context, 0, 2, values);
    const int error = errno;
    reply.received = nowMicros();
    char text[32];
    std::snprintf(text, sizeof text, "states %02X known %02X", values[0], values[1]);
    reply.answer = text;
    for (int n = 1; n <= 8; ++n) {
        if (values[1] >> (n - 1) & 1)
            reply.states.emplace_back(n, (values[0] >> (n - 1) & 1) != 0);
    }
    return answered(std::move(reply), rc, error);
}

// FC05 for one coil, FC15 for several: a normal reply says each written coil is in the state written.
std::optional<ModbusReply> writeCoils(modbus_t* context, int address, const std::vector<std::uint8_t>& values)
{
    ModbusReply reply;
    reply.write = true;
    const int count = int(values.size());
    const bool single = count == 1;
    reply.request =
        (single ? "FC05 " : "FC15 ") + range(address, count) + "=" + bitsText(values.data(), count);
    reply.asked = nowMicros();
    const int rc = single ? modbus_write_bit(context, address, values[0])
                          : modbus_write_bits(context, address, count, values.data());
    const int error = errno;
    reply.received = nowMicros();
    reply.answer = "written";
    for (int i = 0; i < count; ++i)
        reply.states.emplace_back(address + i + 1, values[std::size_t(i)] != 0);
    return answered(std::move(reply), rc, error);
}

} // namespace

ModbusRandomClient::ModbusRandomClient(const ModbusClientOptions& options) : options_(options)
{
    reads_ = connected(options_);
    try {
        writes_ = connected(options_);
    } catch (...) {
        modbus_free(reads_);
        throw;
    }
    // Two streams of the one seed, each thread's own.
    std::seed_seq seeds{options_.seed, 0x4d42u};
    std::uint32_t streams[2];
    seeds.generate(streams, streams + 2);
    reader_ = std::thread([this, seed = streams[0]] { reading(seed); });
    writer_ = std::thread([this, seed = streams[1]] { writing(seed); });
}

ModbusRandomClient::~ModbusRandomClient()
{
    stop();
    for (modbus_t* context : {reads_, writes_}) {
        modbus_close(context);
        modbus_free(context);
    }
}

void ModbusRandomClient::stopWriting()
{
    stoppingWrites_ = true;
    if (writer_.joinable())
        writer_.join();
}

void ModbusRandomClient::stop()
{
    stopping_ = true;
    stopWriting();
    if (reader_.joinable())
        reader_.join();
}

void ModbusRandomClient::pause(std::chrono::milliseconds pause, const std::atomic<bool>& stopping) const
{
    for (const auto end = Clock::now() + pause; !stopping && Clock::now() < end;)
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(20), end - Clock::now()));
}

void ModbusRandomClient::keep(ModbusReply reply)
{
    const std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

bool ModbusRandomClient::recover(modbus_t* context, const std::string& what)
{
    const std::string why = modbus_strerror(errno);
    const std::lock_guard lock(mutex_);
    trouble_ += what + ": " + why + "; ";
    // A reply still on its way would answer the next request: the connection starts again.
    modbus_close(context);
    return modbus_connect(context) == 0;
}

void ModbusRandomClient::reading(std::uint32_t seed)
{
    std::mt19937 random(seed);
    // The outputs known at the last read of the registers.
    std::vector<int> known;
    while (!stopping_) {
        // All the coils; the coils around one the registers said was known, which succeeds while
        // others are unknown (all but one of them, often, in hard weather); the registers 0-1 as
        // holding or as input registers.
        const int kind = std::discrete_distribution<int>({3, 3, 2, 1})(random);
        std::optional<ModbusReply> reply;
        if (kind == 0) {
            reply = readCoils(reads_, 0, 8);
        } else if (kind == 1) {
            int first = std::uniform_int_distribution<int>(0, 7)(random);
            int last = first;
            if (!known.empty()) {
                first = last =
                    known[std::uniform_int_distribution<std::size_t>(0, known.size() - 1)(random)] - 1;
                const auto isKnown = [&](int address) {
                    return std::find(known.begin(), known.end(), address + 1) != known.end();
                };
                while (first > 0 && isKnown(first - 1))
                    --first;
                while (last < 7 && isKnown(last + 1))
                    ++last;
            }
            reply = readCoils(reads_, first, last - first + 1);
        } else {
            reply = readRegisters(reads_, kind == 2);
        }
        if (!reply) {
            if (!recover(reads_, kind <= 1 ? "FC01" : "FC03/FC04"))
                return;
            continue;
        }
        if (kind >= 2 && !reply->exception) {
            known.clear();
            for (const auto& state : reply->states)
                known.push_back(state.first);
        }
        keep(*reply);
        pause(std::chrono::milliseconds(std::uniform_int_distribution<int>(10, 150)(random)), stopping_);
    }
}

void ModbusRandomClient::writing(std::uint32_t seed)
{
    std::mt19937 random(seed);
    while (!stoppingWrites_) {
        std::vector<std::uint8_t> values;
        int address = 0;
        // Half the time as a client that reads first and switches an output it knows to the other
        // state (a command the weather may meet with no earlier one for it in doubt); else any coils
        // to any state.
        if (std::bernoulli_distribution(0.5)(random)) {
            const std::optional<ModbusReply> read = readRegisters(writes_, true);
            if (!read) {
                if (!recover(writes_, "FC03"))
                    return;
                continue;
            }
            keep(*read);
            if (!read->states.empty()) {
                const auto& [output, on] = read->states[std::uniform_int_distribution<std::size_t>(
                    0, read->states.size() - 1)(random)];
                address = output - 1;
                values.push_back(on ? 0 : 1);
            }
        }
        if (values.empty()) {
            const bool single = std::bernoulli_distribution(0.6)(random);
            values.resize(single ? 1 : std::uniform_int_distribution<std::size_t>(2, longestWrite)(random));
            address = std::uniform_int_distribution<int>(0, 8 - int(values.size()))(random);
            for (std::uint8_t& value : values)
                value = std::bernoulli_distribution(0.5)(random) ? 1 : 0;
        }
        const std::optional<ModbusReply> reply = writeCoils(writes_, address, values);
        if (!reply) {
            if (!recover(writes_, "FC05/FC15"))
                return;
            continue;
        }
        keep(*reply);
        // After a write that did not confirm, the radio's lateness is left to pass first, as a client
        // that waits before trying again.
        const auto [least, most] = reply->exception ? std::pair(1000, 2500) : std::pair(100, 600);
        pause(std::chrono::milliseconds(std::uniform_int_distribution<int>(least, most)(random)),
              stoppingWrites_);
    }
}

} // namespace velkast::test

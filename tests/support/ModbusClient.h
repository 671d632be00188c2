#pragma once

// Real Modbus TCP clients for serve's tests, each behind one interface: mbpoll (MbpollClient.h),
// pymodbus's synchronous client (PymodbusClient.h) and Node-RED with node-red-contrib-modbus
// (NodeRedClient.h). Addresses are 0-based, as on the wire; each client is asked in its own terms.

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velkast::test {

// The server a client talks to.
struct ModbusServer {
    std::string host = "127.0.0.1";
    int port = 502;
    int unit = 1;
    // A write is answered after the unit's answer-back, which a slow radio gives within about 4 s.
    std::chrono::seconds timeout{8};
};

// How one request ended, as the client reported it.
struct ModbusReply {
    std::vector<int> values;      // a read's values (bits as 0 or 1); a write's value
    std::optional<int> exception; // the code of an exception response
    std::string error; // anything else: no answer in time, a closed connection, output not understood
    // Before the request went and after its answer came, on the steady clock in microseconds (the
    // clock of velkast-sim's --history).
    long long sentMicros = 0;
    long long receivedMicros = 0;
    std::string said; // what the client printed for it

    bool ok() const { return !exception && error.empty(); }
};

std::ostream& operator<<(std::ostream& out, const ModbusReply& reply);

// Microseconds on the steady clock now.
long long steadyMicros();

class ModbusClient {
public:
    virtual ~ModbusClient() = default;

    virtual ModbusReply writeCoil(int address, bool on) = 0;
    virtual ModbusReply readCoils(int address, int count) = 0;
    virtual ModbusReply readInputRegisters(int address, int count) = 0;
    virtual ModbusReply readHoldingRegisters(int address, int count) = 0;

    // What the client and its runtime printed so far, for a failure's message.
    virtual std::string log() const = 0;
};

} // namespace velkast::test

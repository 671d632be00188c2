#pragma once

// ModbusFloor    a bare libmodbus server on 127.0.0.1 in a thread of its own, answering every request
//                from one modbus_mapping_t: what a Modbus TCP read costs with no station behind it

#include <atomic>
#include <cstdint>
#include <thread>

struct _modbus;
struct _modbus_mapping_t;

namespace velkast::bench {

class ModbusFloor {
public:
    // The mapping as large as serve's; `states` fills the coils (bit n-1 for coil n-1) and register 0,
    // `known` register 1, in both the input and the holding registers.
    ModbusFloor(std::uint16_t states, std::uint16_t known);
    ~ModbusFloor();
    ModbusFloor(const ModbusFloor&) = delete;
    ModbusFloor& operator=(const ModbusFloor&) = delete;

    int port() const { return port_; }

private:
    void serve();

    _modbus* context_ = nullptr;
    _modbus_mapping_t* mapping_ = nullptr;
    int port_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1}; // written to end the thread's poll
    std::thread thread_;
};

} // namespace velkast::bench

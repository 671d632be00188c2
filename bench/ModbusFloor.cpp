/*
 * Answers Modbus TCP requests from a table in memory, on one thread that polls a stop pipe, the
 * listening socket and the connected clients together. The constructor fills the table, finds a
 * port and opens the pipe before it starts the thread; the destructor writes to the pipe and joins
 * before it releases what the thread uses. One libmodbus context serves every client, its socket
 * switched before each request.
 */
#include "ModbusFloor.h"

#include "BrokerSupport.h"
#include "ModbusMap.h"

#include <modbus.h>

#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace velkast::bench {

namespace map = ctl::serve::modbus;

ModbusFloor::ModbusFloor(std::uint16_t states, std::uint16_t known)
{
    mapping_ =
        modbus_mapping_new(map::coilCount, map::discreteInputCount, map::registerCount, map::registerCount);
    if (!mapping_)
        throw std::runtime_error("modbus floor: no mapping");
    // Bit i goes to coil i: states = 5 sets coils 0 and 2 and clears the others.
    for (int i = 0; i < map::coilCount; ++i)
        mapping_->tab_bits[i] = std::uint8_t((states >> i) & 1);
    for (std::uint16_t* registers : {mapping_->tab_registers, mapping_->tab_input_registers}) {
        registers[map::address::statesRegister] = states;
        registers[map::address::knownRegister] = known;
    }
    // Another program may take the free port before the listen: then another port.
    for (int attempt = 0; attempt < 5 && listener_ < 0; ++attempt) {
        port_ = test::freeLoopbackPort();
        if (context_)
            modbus_free(context_);
        context_ = modbus_new_tcp("127.0.0.1", port_);
        if (context_)
            listener_ = modbus_tcp_listen(context_, 1);
    }
    if (listener_ < 0 || ::pipe(stop_) != 0) {
        modbus_mapping_free(mapping_);
        if (context_)
            modbus_free(context_);
        throw std::runtime_error("modbus floor: cannot listen on 127.0.0.1");
    }
    // Last, since serve() uses the table, the context, the listener and the pipe from its first
    // round.
    thread_ = std::thread([this] { serve(); });
}

ModbusFloor::~ModbusFloor()
{
    const char stop = 0;
    [[maybe_unused]] const auto written = ::write(stop_[1], &stop, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listener_);
    // The context may still hold the number of a client socket that serve() has closed; -1 makes
    // it forget that.
    modbus_set_socket(context_, -1);
    modbus_free(context_);
    modbus_mapping_free(mapping_);
}

void ModbusFloor::serve()
{
    // Entries 0 and 1 stay in place; clients follow from 2.
    std::vector<pollfd> watched{{stop_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::uint8_t request[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents)
            break;
        if (watched[1].revents & POLLIN) {
            int listener = listener_;
            const int client = modbus_tcp_accept(context_, &listener);
            if (client >= 0)
                watched.push_back({client, POLLIN, 0});
        }
        // No increment here: erasing client 2 moves client 3 into its place, to be looked at next.
        for (std::size_t i = 2; i < watched.size();) {
            if (!watched[i].revents) {
                ++i;
                continue;
            }
            // The whole request at once: the floor has one well-behaved client at a time.
            modbus_set_socket(context_, watched[i].fd);
            const int length = modbus_receive(context_, request);
            if (length > 0)
                modbus_reply(context_, request, length, mapping_);
            if (length < 0) {
                ::close(watched[i].fd);
                watched.erase(watched.begin() + std::ptrdiff_t(i));
            } else {
                watched[i].revents = 0;
                ++i;
            }
        }
    }
    for (std::size_t i = 2; i < watched.size(); ++i)
        ::close(watched[i].fd);
}

} // namespace velkast::bench

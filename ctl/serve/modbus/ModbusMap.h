#pragma once

#include "ModbusRequest.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velkast::ctl::serve::modbus {

// The station as a Modbus server shows it. Addresses are 0-based as on the wire; the documentation
// gives them 1-based too (coil 1 is address 0).
//   coils 0-7                 outputs 1 to 8: read only while every one read is known; written as set
//   discrete inputs 0-7       output n's state is known
//   discrete input 8          the port is open
//   registers 0-17            the same in the input and the holding registers, read only:
//     0                       the states: bit n-1 for output n on (0 while unknown)
//     1                       the known states: bit n-1 for output n known
//     2                       seconds since the last answer-back, at most 65534; 65535 before any
//     3                       the port open: 1, else 0
//     4-9                     0, kept free
//     10-17                   output n's last command (CommandStatus)
inline constexpr std::uint16_t coilCount = 8;
inline constexpr std::uint16_t discreteInputCount = 9;
inline constexpr std::uint16_t registerCount = 18;

namespace address {
inline constexpr std::uint16_t linkInput = 8;
inline constexpr std::uint16_t statesRegister = 0;
inline constexpr std::uint16_t knownRegister = 1;
inline constexpr std::uint16_t answerBackAgeRegister = 2;
inline constexpr std::uint16_t linkRegister = 3;
inline constexpr std::uint16_t firstCommandRegister = 10;
} // namespace address

inline constexpr std::uint16_t noAnswerBackYet = 65535;
inline constexpr std::uint16_t longestAnswerBackAge = 65534;

// An output's last command, as its register gives it: these, or else the exit status of the reason it
// failed with (velkast-ctl's, 64 to 77).
namespace commandStatus {
inline constexpr std::uint16_t none = 0;
inline constexpr std::uint16_t onItsWay = 1; // waiting in the queue or on the line
inline constexpr std::uint16_t confirmed = 2;
} // namespace commandStatus

// What the station holds at one moment: every read is answered from one of these, so that the
// registers read together are one snapshot.
struct Snapshot {
    std::array<std::optional<bool>, coilCount> states{}; // what every account of the radio gives
    bool linkOpen = false;
    std::optional<std::uint32_t> secondsSinceAnswerBack; // none before the first
    std::array<std::uint16_t, coilCount> lastCommand{};  // commandStatus, or an exit status
};

// A read's values in order (0 or 1 for bits), or the exception it is answered with: a read of coils
// that takes in an output whose state is unknown is GatewayTargetFailedToRespond, never a 0 or a 1.
std::variant<std::vector<std::uint16_t>, Exception> readValues(const ReadRequest& read,
                                                               const Snapshot& snapshot);

// The objects of Read Device Identification.
struct Identity {
    std::string vendorName;          // object 0
    std::string productCode;         // object 1
    std::string majorMinorRevision;  // object 2: the version, as --version says it
    std::string productName;         // object 4
    std::string userApplicationName; // object 6: the station's name, if it has one
};

// The whole PDU of the answer to `request` (function code 0x2B first), or the exception it is
// answered with: IllegalDataValue for a code other than 1 to 4, IllegalDataAddress for an object the
// station does not have asked with code 4.
std::variant<std::vector<std::uint8_t>, Exception> identification(const IdentifyRequest& request,
                                                                  const Identity& identity);

} // namespace velkast::ctl::serve::modbus

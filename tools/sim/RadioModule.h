#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::sim {

// Splits the bytes from the serial line into lines. A line ends at LF; one CR
// before it is part of the line end. A line may hold at most maxLine bytes
// before its LF: the byte after that makes it overlong, and everything up to
// the next LF is thrown away.
class LineReader {
public:
    static constexpr std::size_t maxLine = 4096;

    struct Event {
        bool overlong = false;
        std::string line; // without its line end; empty when overlong
    };

    void feed(std::string_view bytes, std::vector<Event>& events);

private:
    std::string pending_;
    bool discarding_ = false;
};

// The radio module and the remote output unit behind it.
class RadioModule {
public:
    static constexpr std::size_t maxDataBytes = 64;
    static constexpr std::array<std::uint8_t, 7> tag{0x54, 0x45, 0x4C, 0x56, 0x4F, 0x52, 0x51};

    // Ways a real module and its link misbehave. Commands here are well-formed TXDA lines only.
    struct Behaviour {
        bool echo = false;             // each answered line goes back, then CR LF, before its reply
        bool refuseAll = false;        // every command is answered NG and not transmitted
        std::uint64_t refuseFirst = 0; // the same for the first N commands only
        std::uint64_t dropFirst = 0;   // the answer-backs of the first N commands the unit acts on are lost
    };

    // What became of a frame addressed to the unit.
    enum class Unit { NotAddressed, Acted, Missed, Refused };

    struct Response {
        std::string reply;                     // what the module sends at once; may be empty
        std::optional<std::string> answerBack; // a received-data line from the remote unit, sent later
        Unit unit = Unit::NotAddressed;
        std::uint8_t mask = 0; // the outputs the unit's frame named
    };

    // What the link does to one command, beyond the behaviour: refused by the module, or taken but
    // never heard by the unit.
    enum class Link { AsUsual, Refuse, Miss };

    RadioModule() = default;
    explicit RadioModule(const Behaviour& behaviour) : behaviour_(behaviour) {}

    Response onLine(std::string_view line, Link link = Link::AsUsual);

    // The bytes of a well-formed TXDA command, or nothing.
    static std::optional<std::vector<std::uint8_t>> parseTxda(std::string_view line);

    // The answer-back line for a status and a mask, with its CR LF.
    static std::string answerBackLine(std::uint8_t status, std::uint8_t mask);

    // The data of a frame for the unit, or nothing.
    static std::optional<std::uint8_t> unitMask(const std::vector<std::uint8_t>& data);

    std::uint8_t outputs() const { return outputs_; }

private:
    Behaviour behaviour_;
    std::uint64_t refused_ = 0; // counted only up to refuseFirst
    std::uint64_t dropped_ = 0; // counted only up to dropFirst
    std::uint8_t outputs_ = 0;  // bit n-1 set: output n is on
};

// A byte in two upper-case hexadecimal digits, as the unit's answer-back, the state file and the history
// write them.
std::string hexByte(std::uint8_t byte);

inline constexpr std::string_view okReply = "OK\r\n";
inline constexpr std::string_view ngReply = "NG\r\n";

} // namespace velkast::sim

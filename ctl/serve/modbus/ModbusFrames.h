#pragma once

// Modbus TCP's requests as a client's bytes bring them, in plain C++: the one part of the Modbus face
// that reads what a client sends, so that nothing but a whole, checked frame goes further.
//
// ModbusFrames.h   FrameAssembler: bytes in, whole MBAP frames out, or why the stream is beyond repair
// ModbusRequest.h  decodeRequest: what a frame's PDU asks, or the exception that answers it
// ModbusMap.h      the station's coils, inputs and registers, and the device identification

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace velkast::ctl::serve::modbus {

// The MBAP header: transaction id, protocol id (0), length (of what follows it), unit id.
inline constexpr std::size_t headerLength = 7;
// The longest PDU Modbus allows, and so the longest frame.
inline constexpr std::size_t maxPduLength = 253;
inline constexpr std::size_t maxFrameLength = headerLength + maxPduLength;

// One request, whole: the bytes as they came (for a reply that echoes them), and its header's fields.
struct Frame {
    std::vector<std::uint8_t> bytes; // header and PDU
    std::uint16_t transaction = 0;
    std::uint8_t unit = 0;

    // The PDU: the function code and its data.
    const std::uint8_t* pdu() const { return bytes.data() + headerLength; }
    std::size_t pduLength() const { return bytes.size() - headerLength; }
};

// Why a stream of bytes can be read no further. TCP has no frame marks but the header's length, so a
// header that cannot be right leaves nothing to find the next frame by: the connection ends.
enum class StreamFault {
    ProtocolId, // not 0: not Modbus
    Length,     // below 2 (a unit id and a function code) or above maxPduLength + 1
};

// The frames of one connection, from its bytes in the order they came. It keeps at most one partial
// frame (maxFrameLength bytes), however the bytes are split.
class FrameAssembler {
public:
    // Appends `length` bytes; each frame they complete goes to `frames`, in order. After a fault,
    // nothing more is taken and the fault is returned again.
    std::optional<StreamFault> push(const std::uint8_t* data, std::size_t length, std::vector<Frame>& frames);

    // Whether a frame has begun and not ended: a client stalled mid-frame.
    bool partial() const { return !pending_.empty(); }
    // How much of it has come: never more than maxFrameLength.
    std::size_t partialLength() const { return pending_.size(); }

private:
    std::vector<std::uint8_t> pending_;
    std::optional<StreamFault> fault_;
};

} // namespace velkast::ctl::serve::modbus

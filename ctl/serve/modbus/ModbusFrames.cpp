#include "ModbusFrames.h"

#include <algorithm>

namespace velkast::ctl::serve::modbus {

namespace {

// Where the header's fields lie, and how much of it must have come for each to be read.
constexpr std::size_t protocolIdEnd = 4;
constexpr std::size_t lengthEnd = 6;
// The length counts the unit id and the PDU: a function code at least, the longest PDU at most.
constexpr std::size_t shortestLength = 2;
constexpr std::size_t longestLength = maxPduLength + 1;

std::uint16_t wordAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

} // namespace

std::optional<StreamFault> FrameAssembler::push(const std::uint8_t* data, std::size_t length,
                                                std::vector<Frame>& frames)
{
    std::size_t taken = 0;
    while (!fault_ && taken < length) {
        // Only the bytes the current frame still lacks are taken, so that what is kept is never more
        // than one frame, however many the push brings.
        std::size_t wanted = lengthEnd;
        if (pending_.size() < protocolIdEnd)
            wanted = protocolIdEnd;
        else if (pending_.size() >= lengthEnd)
            wanted = lengthEnd + wordAt(pending_, 4);
        const std::size_t count = std::min(wanted - pending_.size(), length - taken);
        pending_.insert(pending_.end(), data + taken, data + taken + count);
        taken += count;

        if (pending_.size() == protocolIdEnd && wordAt(pending_, 2) != 0) {
            fault_ = StreamFault::ProtocolId;
        } else if (pending_.size() == lengthEnd) {
            const std::size_t frameLength = wordAt(pending_, 4);
            if (frameLength < shortestLength || frameLength > longestLength)
                fault_ = StreamFault::Length;
        } else if (pending_.size() > lengthEnd && pending_.size() == lengthEnd + wordAt(pending_, 4)) {
            Frame frame;
            frame.transaction = wordAt(pending_, 0);
            frame.unit = pending_[lengthEnd];
            frame.bytes = std::move(pending_);
            pending_.clear();
            frames.push_back(std::move(frame));
        }
    }
    if (fault_)
        pending_.clear();
    return fault_;
}

} // namespace velkast::ctl::serve::modbus

/*
 * Pushes byte streams into a FrameAssembler and checks the frames it appends, the fault it returns
 * and how many bytes of an unfinished frame it keeps. Each stream of the table is replayed in
 * pushes of several sizes, with a new assembler for each size, so header fields and PDUs are also
 * met in pieces. The last test looks at the parsed header fields and shows that a fault is final
 * for its assembler.
 */
#include "ModbusFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace velkast::ctl::serve::modbus;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame of transaction 0x1234 for unit 0x11 around `pdu`.
Bytes frameOf(const Bytes& pdu, std::uint16_t transaction = 0x1234)
{
    // The length field counts the unit id as well as the PDU, hence the 1. The five bytes of
    // readCoils give length 6 and a frame of 12 bytes, as the six bytes up to the length field are
    // not counted.
    const auto length = static_cast<std::uint16_t>(pdu.size() + 1);
    // Sized first and filled in: GCC 12 warns wrongly of an insert after a list-built vector.
    Bytes bytes(headerLength + pdu.size());
    // Multi-byte fields go high byte first. Bytes 2 and 3, the protocol id, are not written: the
    // vector starts zeroed, and 0 is the id the assembler accepts.
    bytes[0] = static_cast<std::uint8_t>(transaction >> 8);
    bytes[1] = static_cast<std::uint8_t>(transaction);
    bytes[4] = static_cast<std::uint8_t>(length >> 8);
    bytes[5] = static_cast<std::uint8_t>(length);
    bytes[6] = 0x11;
    std::copy(pdu.begin(), pdu.end(), bytes.begin() + headerLength);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes readCoils{0x01, 0x00, 0x00, 0x00, 0x08};
// Parentheses matter: braces would make a vector of two bytes. Its frame has length 254, the
// largest accepted, one below the "length 255" row.
const Bytes longest(maxPduLength, 0x2B);

// `fault` is what the last push returns, and `partial` the number of bytes still held after it. A
// row with a fault expects 0 there, since the assembler drops what it held.
struct StreamCase {
    const char* name;
    Bytes stream;
    std::vector<Bytes> frames;
    std::optional<StreamFault> fault;
    std::size_t partial;
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

class Stream : public testing::TestWithParam<StreamCase> {};

// However the stream is cut into pushes, the same frames come out and the same fault or partial stays.
TEST_P(Stream, GivesTheSameFramesHoweverItIsSplit)
{
    const StreamCase& c = GetParam();
    // Size 1 splits every field, 7 ends the first push right after a header, 13 takes a 12-byte
    // frame and the first byte of the next, and the stream's own size sends it in one push.
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{7}, std::size_t{13}, c.stream.size()}) {
        SCOPED_TRACE(testing::Message() << "pushes of " << chunk << " bytes");
        FrameAssembler assembler;
        std::vector<Frame> frames;
        std::optional<StreamFault> fault;
        for (std::size_t at = 0; at < c.stream.size(); at += chunk) {
            // Pushing goes on after a fault and each result replaces the one before, so a fault in
            // mid-stream matches only if later pushes report it again. `frames` is not cleared, as
            // push appends to it.
            fault = assembler.push(c.stream.data() + at, std::min(chunk, c.stream.size() - at), frames);
            EXPECT_LE(assembler.partialLength(), maxFrameLength);
        }
        std::vector<Bytes> got;
        for (const Frame& frame : frames)
            got.push_back(frame.bytes);
        EXPECT_EQ(got, c.frames);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(assembler.partialLength(), c.partial);
        EXPECT_EQ(assembler.partial(), c.partial != 0);
    }
}

// In "three and a partial" the frames take 12, 11 and 8 bytes, which leaves 5. The fault rows that
// stop right after the bad field show that it is reported without waiting for more. 0x0100 and
// 0x0106 need both bytes read: their low bytes alone, 0 and 6, would pass.
INSTANTIATE_TEST_SUITE_P(
    FrameAssembler, Stream,
    testing::Values(
        StreamCase{"one", frameOf(readCoils), {frameOf(readCoils)}, std::nullopt, 0},
        StreamCase{"three and a partial",
                   join({frameOf(readCoils, 1), frameOf({0x2B, 0x0E, 0x01, 0x00}, 2), frameOf({0x07}, 3),
                         Bytes{0x00, 0x04, 0x00, 0x00, 0x00}}),
                   {frameOf(readCoils, 1), frameOf({0x2B, 0x0E, 0x01, 0x00}, 2), frameOf({0x07}, 3)},
                   std::nullopt,
                   5},
        StreamCase{"the shortest and the longest",
                   join({frameOf({0x07}), frameOf(longest)}),
                   {frameOf({0x07}), frameOf(longest)},
                   std::nullopt,
                   0},
        StreamCase{"a partial header", Bytes{0x00, 0x01, 0x00}, {}, std::nullopt, 3},
        StreamCase{
            "a header without its PDU", Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x11}, {}, std::nullopt, 7},
        StreamCase{"protocol id 1 after a frame",
                   join({frameOf(readCoils), Bytes{0x00, 0x02, 0x00, 0x01, 0x00, 0x06}, frameOf(readCoils)}),
                   {frameOf(readCoils)},
                   StreamFault::ProtocolId,
                   0},
        StreamCase{"protocol id 0x0100", Bytes{0x00, 0x02, 0x01, 0x00}, {}, StreamFault::ProtocolId, 0},
        StreamCase{"length 0", Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x11}, {}, StreamFault::Length, 0},
        // A unit id alone: no function code.
        StreamCase{"length 1",
                   join({Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x11}, frameOf(readCoils)}),
                   {},
                   StreamFault::Length,
                   0},
        StreamCase{"length 255", Bytes{0x00, 0x02, 0x00, 0x00, 0x00, 0xFF}, {}, StreamFault::Length, 0},
        StreamCase{"length 0x0106", Bytes{0x00, 0x02, 0x00, 0x00, 0x01, 0x06}, {}, StreamFault::Length, 0}));

TEST(FrameAssembler, ReadsTheHeaderAndTakesNothingAfterAFault)
{
    FrameAssembler assembler;
    std::vector<Frame> frames;
    const Bytes first = frameOf(readCoils, 0xBEEF);
    EXPECT_EQ(assembler.push(first.data(), first.size(), frames), std::nullopt);
    // An assertion rather than an expectation, because the lines below index frames[0].
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].transaction, 0xBEEF);
    EXPECT_EQ(frames[0].unit, 0x11);
    EXPECT_EQ(Bytes(frames[0].pdu(), frames[0].pdu() + frames[0].pduLength()), readCoils);

    const Bytes bad{0x00, 0x01, 0x00, 0x05};
    EXPECT_EQ(assembler.push(bad.data(), bad.size(), frames), StreamFault::ProtocolId);
    // A well-formed frame after the fault yields the same fault and no frame: the assembler does
    // not look for a new start in the stream, so reading on takes a new assembler.
    EXPECT_EQ(assembler.push(first.data(), first.size(), frames), StreamFault::ProtocolId);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_FALSE(assembler.partial());
}

} // namespace

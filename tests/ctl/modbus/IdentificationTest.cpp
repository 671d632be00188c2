#include "ModbusFrames.h"
#include "ModbusMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velkast::ctl::serve::modbus;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Answer = std::variant<Bytes, Exception>;

const Identity station{"Velkast", "velkast-ctl", "1.0", "Velkast serve", "Hall"};

// The head of an answer: function code, MEI type, code, conformity level, more follows, next object, count.
Bytes head(std::uint8_t code, std::uint8_t count, std::uint8_t more = 0x00, std::uint8_t next = 0x00)
{
    return {0x2B, 0x0E, code, 0x82, more, next, count};
}

Bytes object(std::uint8_t id, const std::string& value)
{
    // Sized first and filled in: GCC 12 warns wrongly of an insert after a list-built vector.
    Bytes bytes(2 + value.size());
    bytes[0] = id;
    bytes[1] = static_cast<std::uint8_t>(value.size());
    std::copy(value.begin(), value.end(), bytes.begin() + 2);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Bytes basicObjects = join({object(0, "Velkast"), object(1, "velkast-ctl"), object(2, "1.0")});
const Bytes regularObjects = join({basicObjects, object(4, "Velkast serve"), object(6, "Hall")});

struct IdentifyCase {
    const char* name;
    IdentifyRequest request;
    Identity identity;
    Answer answer;
};

void PrintTo(const IdentifyCase& c, std::ostream* out)
{
    *out << c.name;
}

class Identify : public testing::TestWithParam<IdentifyCase> {};

TEST_P(Identify, AnswersByteForByte)
{
    EXPECT_EQ(identification(GetParam().request, GetParam().identity), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Identify,
    testing::Values(
        IdentifyCase{"basic", {1, 0}, station, join({head(1, 3), basicObjects})},
        IdentifyCase{"regular", {2, 0}, station, join({head(2, 5), regularObjects})},
        IdentifyCase{"extended, with none of its own", {3, 0}, station, join({head(3, 5), regularObjects})},
        IdentifyCase{"regular without a station name",
                     {2, 0},
                     {"Velkast", "velkast-ctl", "1.0", "Velkast serve", ""},
                     join({head(2, 4), basicObjects, object(4, "Velkast serve")})},
        IdentifyCase{"regular with empty basic objects",
                     {2, 0},
                     {"", "", "", "", ""},
                     join({head(2, 3), object(0, ""), object(1, ""), object(2, "")})},
        IdentifyCase{"the station's name", {4, 6}, station, join({head(4, 1), object(6, "Hall")})},
        IdentifyCase{"the revision", {4, 2}, station, join({head(4, 1), object(2, "1.0")})},
        IdentifyCase{"object 3, which no station has", {4, 3}, station, Exception::IllegalDataAddress},
        IdentifyCase{"the name of a station without one",
                     {4, 6},
                     {"Velkast", "velkast-ctl", "1.0", "Velkast serve", ""},
                     Exception::IllegalDataAddress},
        IdentifyCase{"an extended object", {4, 0x80}, station, Exception::IllegalDataAddress},
        IdentifyCase{"code 5", {5, 0}, station, Exception::IllegalDataValue}));

INSTANTIATE_TEST_SUITE_P(
    Start, Identify,
    testing::Values(
        IdentifyCase{"regular from object 4",
                     {2, 4},
                     station,
                     join({head(2, 2), object(4, "Velkast serve"), object(6, "Hall")})},
        IdentifyCase{"basic from object 2", {1, 2}, station, join({head(1, 1), object(2, "1.0")})},
        // Object 4 is not a basic one, object 3 not one the station has: the stream starts over.
        IdentifyCase{"basic from object 4", {1, 4}, station, join({head(1, 3), basicObjects})},
        IdentifyCase{"regular from object 3", {2, 3}, station, join({head(2, 5), regularObjects})}));

// Objects that do not fit one answer follow in the next, which the client asks from the object named;
// a value longer than any answer could hold is cut, at a character's edge.
TEST(Identify, KeepsEveryAnswerWithinAPdu)
{
    Identity identity = station;
    identity.productName = std::string(200, 'p');
    identity.userApplicationName = std::string(100, 'u');
    const Answer first = identification({2, 0}, identity);
    EXPECT_EQ(first, Answer(join({head(2, 4, 0xFF, 6), basicObjects, object(4, identity.productName)})));
    const Answer rest = identification({2, 6}, identity);
    EXPECT_EQ(rest, Answer(join({head(2, 1), object(6, identity.userApplicationName)})));

    // 243 bytes and then a two-byte character would fill the answer one byte past its bound.
    identity.userApplicationName = std::string(243, 'u') + "\u00e9" + "tail";
    const Answer alone = identification({4, 6}, identity);
    EXPECT_EQ(alone, Answer(join({head(4, 1), object(6, std::string(243, 'u'))})));
    identity.userApplicationName = std::string(300, 'u');
    const Answer full = identification({4, 6}, identity);
    ASSERT_TRUE(std::holds_alternative<Bytes>(full));
    EXPECT_EQ(std::get<Bytes>(full), join({head(4, 1), object(6, std::string(244, 'u'))}));
    EXPECT_EQ(std::get<Bytes>(full).size(), maxPduLength);
}

} // namespace

/*
 * Feeds chunks of bytes to a LineReader and checks which lines and overlong reports come out, in
 * order. Each table row goes through feedAll with a reader of its own, so no unfinished line
 * carries over to the next row.
 */
#include "RadioModule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using velkast::sim::LineReader;

constexpr std::size_t longest = LineReader::maxLine;

// A line as read, or nothing for an overlong one.
using Read = std::optional<std::string>;

std::vector<Read> feedAll(const std::vector<std::string>& chunks)
{
    // One reader takes all the chunks, so a line begun in one can end in a later one: "TX", "DA0",
    // "1\r", "\n" must give a single TXDA01.
    LineReader reader;
    std::vector<LineReader::Event> events;
    for (const auto& chunk : chunks) {
        reader.feed(chunk, events);
    }
    std::vector<Read> read;
    for (const auto& event : events) {
        // An empty optional stands for overlong and differs from an empty line, which is a Read
        // holding "".
        read.push_back(event.overlong ? Read{} : Read{event.line});
    }
    return read;
}

TEST(LineReaderTest, SplitsBytesIntoLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Read> lines;
    };
    // In the row with four chunks, the first just fits, "B" goes one byte over and gives the
    // Read{}, and the Cs and TXDA01 still belong to that line, so TXDA02 is the next one read.
    const std::vector<Case> cases = {
        {"CR LF", {"TXDA01\r\n"}, {"TXDA01"}},
        {"LF alone", {"TXDA01\n"}, {"TXDA01"}},
        {"only the CR before the LF is the line end's", {"a\rb\r\r\n"}, {"a\rb\r"}},
        {"a bare line end is an empty line", {"\r\n", "\n"}, {"", ""}},
        {"several lines in one chunk", {"a\nb\r\nc"}, {"a", "b"}},
        {"no LF, no line", {"TXDA01\r"}, {}},
        {"a line split across chunks", {"TX", "DA0", "1\r", "\n"}, {"TXDA01"}},
        {"bytes kept as they are", {std::string("\xff\0\x80", 3) + "\n"}, {std::string("\xff\0\x80", 3)}},
        {"the longest line", {std::string(longest, 'A') + "\n"}, {std::string(longest, 'A')}},
        // Until its LF comes, a CR is a byte of the line like any other.
        {"the longest line ending in CR LF",
         {std::string(longest - 1, 'A') + "\r\n"},
         {std::string(longest - 1, 'A')}},
        {"a CR past the bound", {std::string(longest, 'A') + "\r\n"}, {Read{}}},
        {"one byte more is overlong at once", {std::string(longest + 1, 'A')}, {Read{}}},
        {"an overlong line is said once and dropped up to its LF",
         {std::string(longest, 'A'), "B", std::string(3 * longest, 'C'), "TXDA01\r\nTXDA02\n"},
         {Read{}, "TXDA02"}},
        {"the line after an overlong one starts afresh",
         {std::string(longest + 5, 'A') + "\n" + std::string(longest, 'B') + "\n"},
         {Read{}, std::string(longest, 'B')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing whole vectors also catches an extra line or a second overlong report.
        EXPECT_EQ(feedAll(c.chunks), c.lines);
    }
}

} // namespace

/*
 * Table-driven checks of readValue, writeValue and encodingOf on whole files held as byte strings,
 * so nothing touches the disk. Each FileCase runs through one parameterised body that reads the
 * value, writes a new one, compares the result byte for byte, then reads and writes again. Values
 * travel in the file's own encoding: a UTF-16 case gives both its file and its values as two-byte
 * units. The plain tests at the end cover the line end used when a file has none, values that are
 * refused, and how the encoding is told.
 */
#include "ProfileText_p.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace velkast::settings;
using namespace std::string_literals;

namespace {

// ASCII text as UTF-16 little-endian bytes.
std::string utf16(std::string_view ascii)
{
    std::string wide;
    // Each character becomes its own byte followed by a zero high byte, so "C" gives 43 00. This
    // holds for ASCII alone. No byte-order mark is added, because values carry none.
    for (const char c : ascii)
        wide += {c, '\0'};
    return wide;
}

// Put before a file's text but never before a value; as a std::string it can be joined to utf16()
// with +.
const std::string bom16 = "\xFF\xFE";

struct FileCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits or underscores.
    const char* name;
    std::string file;
    // nullopt means that no value was found, which differs from the empty string that a line
    // "ComName=" gives.
    std::optional<std::string> read; // ComName of [Comport] as found
    std::string value;               // then written
    // Equals `file` when the value already reads as wanted, so existing quotes, blanks and letter
    // case stay.
    std::string written;             // the file's exact bytes afterwards
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const FileCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProfileText : public testing::TestWithParam<FileCase> {};

TEST_P(ProfileText, ReadsTheValueAndWritesOneLine)
{
    const FileCase& c = GetParam();
    EXPECT_EQ(readValue(c.file, "Comport", "ComName"), c.read);
    // LineEnd::Lf is a fallback: cases whose file uses CR LF still expect CR LF on added lines.
    const std::string written = writeValue(c.file, "Comport", "ComName", c.value, LineEnd::Lf);
    EXPECT_EQ(written, c.written);
    // An optional is compared with a plain string, so a value that went missing fails here even
    // when the one written was empty.
    EXPECT_EQ(readValue(written, "Comport", "ComName"), c.value);
    // Writing again must change nothing. Where the first write added a section or key, this shows
    // that the added lines are found again and not added twice.
    EXPECT_EQ(writeValue(written, "Comport", "ComName", c.value, LineEnd::Lf), written);
}

// Byte strings with NULs inside need the `s` suffix, since a plain literal would be cut at its
// first NUL when converted. A lone CR is text: after "Other=1\r" a single LF would turn that CR
// into half of a line end, so CR LF is added, giving "Other=1\r\r\n", while the new key line ends
// in the file's own LF. Only the first matching section is searched, so a key in a later repeat
// reads as missing and is added to the first one.
INSTANTIATE_TEST_SUITE_P(
    Files, ProfileText,
    testing::Values(
        FileCase{"EmptyFile", "", std::nullopt, "COM3", "[Comport]\nComName=COM3\n"},
        FileCase{"Lf", "[Comport]\nComName=COM1\n", "COM1", "COM3", "[Comport]\nComName=COM3\n"},
        FileCase{"CrLf", "[Devices]\r\nCOM1=/dev/x\r\n[Comport]\r\nComName=COM1\r\n", "COM1", "COM3",
                 "[Devices]\r\nCOM1=/dev/x\r\n[Comport]\r\nComName=COM3\r\n"},
        FileCase{"MissingKeyGoesAfterTheLastKeyLine", "[Comport]\r\nOther=1\r\n\r\n; next\r\n[Next]\r\n",
                 std::nullopt, "COM3", "[Comport]\r\nOther=1\r\nComName=COM3\r\n\r\n; next\r\n[Next]\r\n"},
        FileCase{"MissingKeyInAnEmptySectionGoesAfterItsHeader", "[Comport]\n;ComName=COM9\n", std::nullopt,
                 "COM3", "[Comport]\nComName=COM3\n;ComName=COM9\n"},
        FileCase{"MissingKeyAfterALastLineWithoutEnd", "[Comport]\r\nOther=1", std::nullopt, "COM3",
                 "[Comport]\r\nOther=1\r\nComName=COM3\r\n"},
        FileCase{"MissingSectionAfterALastLineWithoutEnd", "[Devices]\r\nCOM1=/dev/x", std::nullopt, "COM3",
                 "[Devices]\r\nCOM1=/dev/x\r\n[Comport]\r\nComName=COM3\r\n"},
        FileCase{"KeyBeforeAnySectionCountsForNone", "ComName=COM1\n", std::nullopt, "COM2",
                 "ComName=COM1\n[Comport]\nComName=COM2\n"},
        FileCase{"Utf8ByteOrderMarkKept", "\xEF\xBB\xBF[Comport]\nComName=COM1\n", "COM1", "COM3",
                 "\xEF\xBB\xBF[Comport]\nComName=COM3\n"},
        FileCase{"Utf8ByteOrderMarkAlone", "\xEF\xBB\xBF", std::nullopt, "COM3",
                 "\xEF\xBB\xBF[Comport]\nComName=COM3\n"},
        FileCase{"Utf16", bom16 + utf16("[Devices]\r\nCOM1=/dev/ttyUSB4\r\n[Comport]\r\nComName=COM1\r\n"),
                 utf16("COM1"), utf16("COM3"),
                 bom16 + utf16("[Devices]\r\nCOM1=/dev/ttyUSB4\r\n[Comport]\r\nComName=COM3\r\n")},
        FileCase{"Utf16MissingSection", bom16 + utf16("[Devices]\r\nCOM1=/dev/ttyUSB4"), std::nullopt,
                 utf16("COM3"),
                 bom16 + utf16("[Devices]\r\nCOM1=/dev/ttyUSB4\r\n[Comport]\r\nComName=COM3\r\n")},
        FileCase{"Utf16WithAnOddLastByte", bom16 + utf16("[Comport]\nComName=COM1\n") + "\x41", utf16("COM1"),
                 utf16("COM2"), bom16 + utf16("[Comport]\nComName=COM2\n") + "\x41"},
        FileCase{"DoubleQuotesStripped", "[Comport]\nComName=\"COM3\"\n", "COM3", "COM3",
                 "[Comport]\nComName=\"COM3\"\n"},
        FileCase{"SingleQuotesStripped", "[Comport]\nComName='COM3'\n", "COM3", "COM4",
                 "[Comport]\nComName=COM4\n"},
        FileCase{"UnmatchedQuotesKept", "[Comport]\nComName=\"COM3'\n", "\"COM3'", "\"",
                 "[Comport]\nComName=\"\n"},
        FileCase{"SpacesAndCaseIgnoredAndKeptWhenUnchanged", "[ COMPORT ]\n  comname \t=  COM3 \t\n", "COM3",
                 "COM3", "[ COMPORT ]\n  comname \t=  COM3 \t\n"},
        FileCase{"SpacedLineRewrittenWhenChanged", "[comport]\ncomname = COM3\n", "COM3", "COM5",
                 "[comport]\nComName=COM5\n"},
        FileCase{"ValueAfterTheFirstEquals", "[Comport]\nComName=a=b\n", "a=b", "", "[Comport]\nComName=\n"},
        FileCase{"FreeTextAndCommentsKept",
                 "; top\nfree text\n[Comport]\n; the port\nnot a key\nComName=COM1\n\n; trailing, no end",
                 "COM1", "COM2",
                 "; top\nfree text\n[Comport]\n; the port\nnot a key\nComName=COM2\n\n; trailing, no end"},
        FileCase{"NulBytesEndNothing", "[X]\nY=\0z\n\0\n[Comport]\nComName=COM1\n\0"s, "COM1", "COM2",
                 "[X]\nY=\0z\n\0\n[Comport]\nComName=COM2\n\0"s},
        FileCase{"FirstOfRepeatedSectionsAndKeysCounts",
                 "[Comport]\nComName=COM1\nComName=COM2\n[comport]\nComName=COM3\n", "COM1", "COM4",
                 "[Comport]\nComName=COM4\nComName=COM2\n[comport]\nComName=COM3\n"},
        FileCase{"KeyOnlyInALaterRepeatedSection", "[Comport]\nX=1\n[Comport]\nComName=COM2\n", std::nullopt,
                 "COM4", "[Comport]\nX=1\nComName=COM4\n[Comport]\nComName=COM2\n"},
        FileCase{"UnterminatedHeaderNamesASection", "[Comport\nComName=COM1", "COM1", "COM3",
                 "[Comport\nComName=COM3"},
        FileCase{"UnterminatedOtherHeaderGainsOneSectionOnce", "[Devices\nCOM1=/dev/ttyUSB4", std::nullopt,
                 "", "[Devices\nCOM1=/dev/ttyUSB4\n[Comport]\nComName=\n"},
        FileCase{"LoneCrIsText", "[Comport]\nComName=COM1\r\r\n", "COM1\r", "COM1",
                 "[Comport]\nComName=COM1\r\n"},
        FileCase{"LoneCrEndingTheFileStaysText", "\n[Comport\r", std::nullopt, "COM1",
                 "\n[Comport\r\r\n[Comport]\nComName=COM1\n"},
        FileCase{"LoneCrEndingTheSectionStaysText", "[Comport]\nOther=1\r", std::nullopt, "COM1",
                 "[Comport]\nOther=1\r\r\nComName=COM1\n"}),
    [](const auto& param) { return param.param.name; });

TEST(ProfileTextNewFile, TakesTheGivenLineEndWhenTheFileHasNone)
{
    EXPECT_EQ(writeValue("", "Comport", "ComName", "", LineEnd::CrLf), "[Comport]\r\nComName=\r\n");
    // The last line has no end, so the given one first closes "; x" and then ends both added
    // lines.
    EXPECT_EQ(writeValue("; x", "Comport", "ComName", "", LineEnd::CrLf), "; x\r\n[Comport]\r\nComName=\r\n");
    // A file's own line end wins.
    EXPECT_EQ(writeValue("; x\n", "Comport", "ComName", "", LineEnd::CrLf), "; x\n[Comport]\nComName=\n");
}

TEST(ProfileTextBadValue, ALineEndOrAHalfUnitIsRefused)
{
    // Written as is, the LF would split the value and leave its rest as a line of its own.
    EXPECT_THROW(writeValue("", "Comport", "ComName", "COM1\n", LineEnd::Lf), std::invalid_argument);
    // In a UTF-16 file the CR is the unit 0D 00, so the check has to look at whole units.
    EXPECT_THROW(writeValue(bom16, "Comport", "ComName", utf16("CO\r"), LineEnd::Lf), std::invalid_argument);
    // One byte is half a unit; it would shift the pairing of all bytes after it.
    EXPECT_THROW(writeValue(bom16, "Comport", "ComName", "C", LineEnd::Lf), std::invalid_argument);
    // A UTF-16 unit whose low byte is 0x0A is no line end.
    EXPECT_NO_THROW(writeValue(bom16, "Comport", "ComName", "\x0A\x30", LineEnd::Lf));
}

TEST(ProfileTextEncoding, IsToldByTheByteOrderMark)
{
    EXPECT_EQ(encodingOf(""), TextEncoding::Bytes);
    // Half a mark is no mark.
    EXPECT_EQ(encodingOf("\xFF"), TextEncoding::Bytes);
    // The big-endian mark is not recognised, so such a file is handled as plain bytes.
    EXPECT_EQ(encodingOf("\xFE\xFF[x]"), TextEncoding::Bytes);
    // The mark alone decides; no text needs to follow it.
    EXPECT_EQ(encodingOf("\xFF\xFE"), TextEncoding::Utf16Le);
    EXPECT_EQ(encodingOf("\xEF\xBB\xBF"), TextEncoding::Utf8WithBom);
}

} // namespace

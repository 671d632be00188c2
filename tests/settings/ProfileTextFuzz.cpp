// libFuzzer over reading and writing one value: for any file, the value written
// reads back, only the one line changes (or lines are added), and writing the
// same value again changes nothing.
#include "ProfileText_p.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace velkast::settings;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The file's lines as code units, each with its line end; the byte-order mark
// and an odd last byte of a UTF-16 file are left out.
std::vector<std::u16string> linesOf(std::string_view file)
{
    std::size_t begin = 0;
    std::size_t width = 1;
    if (file.starts_with("\xFF\xFE")) {
        begin = 2;
        width = 2;
    } else if (file.starts_with("\xEF\xBB\xBF")) {
        begin = 3;
    }
    std::vector<std::u16string> lines(1);
    for (std::size_t i = begin; i + width <= file.size(); i += width) {
        char16_t unit = static_cast<unsigned char>(file[i]);
        if (width == 2)
            unit = static_cast<char16_t>(unit | static_cast<unsigned char>(file[i + 1]) << 8);
        lines.back() += unit;
        if (unit == u'\n')
            lines.emplace_back();
    }
    if (lines.back().empty())
        lines.pop_back();
    return lines;
}

std::u16string units(std::string_view ascii)
{
    return {ascii.begin(), ascii.end()};
}

bool endsLine(const std::u16string& line)
{
    return !line.empty() && line.back() == u'\n';
}

// A value that reads back as written: no line end, no blanks at either end, no enclosing quotes.
std::string roundTripping(std::string_view raw)
{
    std::string value(raw);
    for (char& c : value) {
        if (c == '\n' || c == '\r')
            c = 'x';
    }
    if (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.front() = 'x';
    if (!value.empty() &&
        (value.back() == ' ' || value.back() == '\t' || value.back() == '"' || value.back() == '\''))
        value.back() = 'x';
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t valueLength =
        std::min<std::size_t>(static_cast<unsigned char>(input[0]) % 16, size - 1);
    const std::string plain = roundTripping(input.substr(1, valueLength));
    const std::string_view file = input.substr(1 + valueLength);

    const bool wide = encodingOf(file) == TextEncoding::Utf16Le;
    std::string value;
    for (const char c : plain) {
        value += c;
        if (wide)
            value += '\0';
    }

    (void)readValue(file, "Comport", "ComName");
    const std::string written = writeValue(file, "Comport", "ComName", value, LineEnd::Lf);
    check(readValue(written, "Comport", "ComName") == value);
    check(writeValue(written, "Comport", "ComName", value, LineEnd::Lf) == written);

    // The byte-order mark and an odd last byte stay.
    const std::size_t head = wide ? 2 : file.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    check(written.substr(0, head) == file.substr(0, head));
    if (wide && (file.size() - head) % 2 == 1)
        check(written.back() == file.back() && (written.size() - head) % 2 == 1);

    // Lines the same from the start and from the end; what lies between is the edit.
    const std::vector<std::u16string> before = linesOf(file);
    const std::vector<std::u16string> after = linesOf(written);
    std::size_t same = 0;
    while (same < before.size() && same < after.size() && before[same] == after[same])
        ++same;
    std::size_t sameAtEnd = 0;
    while (sameAtEnd < before.size() - same && sameAtEnd < after.size() - same &&
           before[before.size() - 1 - sameAtEnd] == after[after.size() - 1 - sameAtEnd])
        ++sameAtEnd;
    const std::vector<std::u16string> removed(before.begin() + static_cast<std::ptrdiff_t>(same),
                                              before.end() - static_cast<std::ptrdiff_t>(sameAtEnd));
    std::vector<std::u16string> added(after.begin() + static_cast<std::ptrdiff_t>(same),
                                      after.end() - static_cast<std::ptrdiff_t>(sameAtEnd));
    if (written == file)
        return 0;
    check(removed.size() <= 1 && !added.empty() && added.size() <= 3);

    std::u16string keyLine = units("ComName=");
    for (std::size_t i = 0; i < value.size(); i += wide ? 2 : 1)
        keyLine += wide ? static_cast<char16_t>(static_cast<unsigned char>(value[i]) |
                                                static_cast<unsigned char>(value[i + 1]) << 8)
                        : static_cast<char16_t>(static_cast<unsigned char>(value[i]));
    if (removed.size() == 1 && added.size() == 1) {
        // One line rewritten, keeping its own line end.
        const std::u16string& old = removed.front();
        const std::u16string end = endsLine(old) ? (old.ends_with(u"\r\n") ? u"\r\n" : u"\n") : u"";
        check(added.front() == keyLine + end);
        return 0;
    }
    if (removed.size() == 1) {
        // A last line without a line end gained one before the new lines.
        check(sameAtEnd == 0 && !endsLine(removed.front()));
        check(added.front().starts_with(removed.front()) &&
              (added.front().size() - removed.front().size() == 1 ||
               added.front().size() - removed.front().size() == 2));
        added.erase(added.begin());
    }
    check(!added.empty() && added.size() <= 2);
    for (const std::u16string& line : added)
        check(endsLine(line));
    const std::u16string& last = added.back();
    check(last.starts_with(keyLine) && last.size() - keyLine.size() <= 2);
    if (added.size() == 2)
        check(added.front().starts_with(units("[Comport]")));
    return 0;
}

#include "ProfileText_p.h"

#include <cstddef>
#include <stdexcept>
#include <utility>

namespace velkast::settings {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view utf16LeBom = "\xFF\xFE";

// The file's text as code units of one or two bytes after its byte-order mark.
// An odd last byte of a UTF-16 file is no unit and is left where it is.
class Units {
public:
    explicit Units(std::string_view file) : file_(file)
    {
        switch (encodingOf(file)) {
        case TextEncoding::Utf16Le:
            begin_ = utf16LeBom.size();
            width_ = 2;
            break;
        case TextEncoding::Utf8WithBom:
            begin_ = utf8Bom.size();
            break;
        case TextEncoding::Bytes:
            break;
        }
        size_ = (file.size() - begin_) / width_;
    }

    std::size_t size() const { return size_; }
    std::size_t width() const { return width_; }

    char32_t at(std::size_t i) const
    {
        const auto byte = [this](std::size_t offset) {
            return static_cast<char32_t>(static_cast<unsigned char>(file_[offset]));
        };
        const std::size_t offset = begin_ + i * width_;
        return width_ == 1 ? byte(offset) : byte(offset) | byte(offset + 1) << 8;
    }

    // Where unit i starts in the file.
    std::size_t offset(std::size_t i) const { return begin_ + i * width_; }

    std::string_view bytes(std::size_t from, std::size_t to) const
    {
        return file_.substr(offset(from), offset(to) - offset(from));
    }

    // ASCII text in the file's encoding.
    std::string encode(std::string_view ascii) const
    {
        if (width_ == 1)
            return std::string(ascii);
        std::string wide;
        for (const char c : ascii) {
            wide += c;
            wide += '\0';
        }
        return wide;
    }

private:
    std::string_view file_;
    std::size_t begin_ = 0;
    std::size_t width_ = 1;
    std::size_t size_ = 0;
};

bool isBlank(char32_t c)
{
    return c == U' ' || c == U'\t';
}

char32_t lowerAscii(char32_t c)
{
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

// A half-open range of units.
struct Span {
    std::size_t from = 0;
    std::size_t to = 0;
};

Span trimmed(const Units& units, Span span)
{
    while (span.from < span.to && isBlank(units.at(span.from)))
        ++span.from;
    while (span.to > span.from && isBlank(units.at(span.to - 1)))
        --span.to;
    return span;
}

bool sameName(const Units& units, Span span, std::string_view name)
{
    if (span.to - span.from != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lowerAscii(units.at(span.from + i)) !=
            lowerAscii(static_cast<char32_t>(static_cast<unsigned char>(name[i]))))
            return false;
    }
    return true;
}

enum class LineKind { Other, Section, Key };

// One line: its text runs from `begin` to `textEnd`; a line end (LF, or CR LF)
// follows when `hasEnd`, and `next` is where the next line begins.
struct Line {
    std::size_t begin = 0;
    std::size_t textEnd = 0;
    std::size_t next = 0;
    bool hasEnd = false;
    LineKind kind = LineKind::Other;
    Span name;  // of the section or the key
    Span value; // of a key, without blanks and one pair of enclosing quotes
};

Line parseLine(const Units& units, std::size_t begin)
{
    Line line;
    line.begin = begin;
    std::size_t end = begin;
    while (end < units.size() && units.at(end) != U'\n')
        ++end;
    line.hasEnd = end < units.size();
    line.next = line.hasEnd ? end + 1 : end;
    line.textEnd = line.hasEnd && end > begin && units.at(end - 1) == U'\r' ? end - 1 : end;

    const Span text = trimmed(units, {begin, line.textEnd});
    if (text.from == text.to || units.at(text.from) == U';')
        return line;
    if (units.at(text.from) == U'[') {
        // A header without its closing bracket still names a section.
        std::size_t close = text.from + 1;
        while (close < text.to && units.at(close) != U']')
            ++close;
        line.kind = LineKind::Section;
        line.name = trimmed(units, {text.from + 1, close});
        return line;
    }
    std::size_t equals = text.from;
    while (equals < text.to && units.at(equals) != U'=')
        ++equals;
    if (equals == text.to)
        return line; // free text
    line.kind = LineKind::Key;
    line.name = trimmed(units, {text.from, equals});
    line.value = trimmed(units, {equals + 1, text.to});
    if (line.value.to - line.value.from >= 2) {
        const char32_t first = units.at(line.value.from);
        if ((first == U'"' || first == U'\'') && units.at(line.value.to - 1) == first) {
            ++line.value.from;
            --line.value.to;
        }
    }
    return line;
}

// Where the key is, or where it would go; found in one pass that keeps no more than these lines.
struct Place {
    std::optional<Line> section;    // the section's header line
    std::optional<Line> key;        // the key's line
    Line lastKey;                   // the section's last key line, else its header
    std::optional<Line> last;       // the file's last line, known when the section is missing
    std::optional<Line> firstEnded; // the first line with a line end, before the key's
};

Place find(const Units& units, std::string_view section, std::string_view key)
{
    Place place;
    for (std::size_t begin = 0; begin < units.size();) {
        const Line line = parseLine(units, begin);
        begin = line.next;
        if (!place.firstEnded && line.hasEnd)
            place.firstEnded = line;
        place.last = line;
        if (line.kind == LineKind::Section) {
            if (place.section)
                return place; // the first section of the name has ended
            if (sameName(units, line.name, section))
                place.section = place.lastKey = line;
            continue;
        }
        if (!place.section || line.kind != LineKind::Key)
            continue;
        if (sameName(units, line.name, key)) {
            place.key = line;
            return place;
        }
        place.lastKey = line;
    }
    return place;
}

std::string_view lineEndOf(const Place& place, LineEnd fallback)
{
    if (const std::optional<Line>& line = place.firstEnded)
        return line->textEnd + 1 < line->next ? "\r\n" : "\n";
    return fallback == LineEnd::CrLf ? "\r\n" : "\n";
}

std::string spliced(std::string_view file, std::size_t at, std::size_t removed, std::string_view inserted)
{
    std::string result;
    result.reserve(file.size() - removed + inserted.size());
    result.append(file.substr(0, at));
    result.append(inserted);
    result.append(file.substr(at + removed));
    return result;
}

} // namespace

TextEncoding encodingOf(std::string_view file)
{
    if (file.starts_with(utf16LeBom))
        return TextEncoding::Utf16Le;
    if (file.starts_with(utf8Bom))
        return TextEncoding::Utf8WithBom;
    return TextEncoding::Bytes;
}

std::optional<std::string> readValue(std::string_view file, std::string_view section, std::string_view key)
{
    return std::move(readValues(file, section, {key}).front());
}

std::vector<std::optional<std::string>> readValues(std::string_view file, std::string_view section,
                                                   const std::vector<std::string_view>& keys)
{
    std::vector<std::optional<std::string>> values(keys.size());
    std::size_t missing = keys.size();
    const Units units(file);
    bool inSection = false;
    for (std::size_t begin = 0; begin < units.size() && missing > 0;) {
        const Line line = parseLine(units, begin);
        begin = line.next;
        if (line.kind == LineKind::Section) {
            if (inSection)
                break; // only the first section of the name counts
            inSection = sameName(units, line.name, section);
            continue;
        }
        if (!inSection || line.kind != LineKind::Key)
            continue;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!values[i] && sameName(units, line.name, keys[i])) {
                values[i] = std::string(units.bytes(line.value.from, line.value.to));
                --missing;
            }
        }
    }
    return values;
}

std::string writeValue(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view value, LineEnd newLineEnd)
{
    const Units units(file);
    if (value.size() % units.width() != 0)
        throw std::invalid_argument("a value in UTF-16 has an even number of bytes");
    for (std::size_t i = 0; i < value.size(); i += units.width()) {
        const char c = value[i];
        const bool wideZero = units.width() == 1 || value[i + 1] == '\0';
        if ((c == '\n' || c == '\r') && wideZero)
            throw std::invalid_argument("a value holds no line end");
    }

    const Place place = find(units, section, key);
    const std::string eol = units.encode(lineEndOf(place, newLineEnd));
    const std::string keyLine = units.encode(key) + units.encode("=") + std::string(value);

    if (place.key) {
        const Line& line = *place.key;
        if (units.bytes(line.value.from, line.value.to) == value)
            return std::string(file);
        return spliced(file, units.offset(line.begin), units.offset(line.textEnd) - units.offset(line.begin),
                       keyLine);
    }
    // A last line without a line end gets one before anything follows it. Where that line's text
    // ends in a CR, the CR stays text only when followed by CR LF.
    const auto closing = [&](const Line& line) -> std::string {
        if (line.hasEnd)
            return {};
        const bool endsInCr = line.textEnd > line.begin && units.at(line.textEnd - 1) == U'\r';
        return endsInCr ? units.encode("\r\n") : eol;
    };
    if (place.section) {
        const Line& after = place.lastKey;
        return spliced(file, units.offset(after.next), 0, closing(after) + keyLine + eol);
    }
    return spliced(file, units.offset(units.size()), 0,
                   (place.last ? closing(*place.last) : "") + units.encode("[") + units.encode(section) +
                       units.encode("]") + eol + keyLine + eol);
}

} // namespace velkast::settings

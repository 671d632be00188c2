#pragma once

// One value of an INI file, read and written the way the system's profile
// functions do it, on the file's bytes. Only the one line that holds the value
// changes on a write; every other byte of the file (its encoding, line ends,
// comments, free text, repeated sections and keys, NUL bytes) stays as it was.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkast::settings {

// How the file's text is stored, told by its first bytes.
enum class TextEncoding {
    Bytes,       // no byte-order mark: the bytes as they are
    Utf8WithBom, // EF BB BF, skipped
    Utf16Le,     // FF FE, then UTF-16 little-endian code units
};

TextEncoding encodingOf(std::string_view file);

enum class LineEnd { Lf, CrLf };

// The value of `key` in the first section named `section`, in the file's own
// encoding (the code units' bytes for a UTF-16 file); none when the section or
// the key is missing. Names are ASCII and match without regard to case.
std::optional<std::string> readValue(std::string_view file, std::string_view section, std::string_view key);

// The values of several keys of the first section named `section`, in one pass
// over the file, each as readValue gives it.
std::vector<std::optional<std::string>> readValues(std::string_view file, std::string_view section,
                                                   const std::vector<std::string_view>& keys);

// The file with `key` of `section` holding `value` (given in the file's own
// encoding, see encodingOf; no CR or LF in it). The file comes back as it was
// when the key already holds the value. `newLineEnd` is used only when the
// file has no line end of its own to follow.
std::string writeValue(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view value, LineEnd newLineEnd);

} // namespace velkast::settings

#pragma once

#include <QString>

#include <string_view>

namespace velkast::settings {

// Puts `content` into the file at `path` (no symbolic link). Where the folder
// can be written, the content is written beside and renamed over the file, so a
// failure leaves the old file whole; only a folder that refuses a new file (no
// permission, read-only) has the file written in place. False when the file
// could not be written.
//
// On Windows (FileReplace_win.cpp) that is QSaveFile with its direct-write
// fallback, which gives the new file the old one's permission flags. Linux
// (FileReplace_linux.cpp) keeps more of the old file, which an administrator
// may have set on a settings file that several users share:
// - the owner and the group, as well as the permission bits, given to the new
//   file before its content, which therefore is never readable more widely;
// - the extended attributes: the access control list and user.* notes. An
//   owner or an attribute the new file cannot be given sends the write in place;
// - every name of a file with more than one: such a file is written in place;
// - the old bytes when the disk is full: only a folder's refusal sends the
//   write in place, never a full or failing disk, and in place the file is
//   first grown to the new content's length, so a full disk fails before any
//   old byte changes (and the file gets its length back).
// It also syncs the new file and the folder, waits (flock) for another copy of
// the program writing the same file in place, and removes the files that a
// killed write left beside.
bool replaceFileContent(const QString& path, std::string_view content, bool exists);

} // namespace velkast::settings

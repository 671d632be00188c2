#pragma once

#include <QString>

#include <string_view>

namespace velkast::settings {

// Puts `content` into the file at `path` (no symbolic link), keeping an
// existing file's owner, group and permission bits. Where the folder can be
// written, the content is written beside, synced and renamed over the file,
// so a failure leaves the old file whole. Only a folder that refuses a new file
// (no permission, read-only) or a file with a second name is written in place,
// and there the room for the new content is made before any old byte changes.
// A full or failing disk is a failed write, never a reason to write in place.
// False when the file could not be written; the old file is then as it was.
bool replaceFileContent(const QString& path, std::string_view content, bool exists);

} // namespace velkast::settings

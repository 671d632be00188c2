#pragma once

#include <QString>

#include <string_view>

namespace velkast::settings {

// Puts `content` into the file at `path` (no symbolic link), keeping an
// existing file's owner, group and permission bits. Where the folder can be
// written, the content is written beside, synced and renamed over the file,
// so a failure leaves the old file whole; else the file is written in place.
// False when the file could not be written.
bool replaceFileContent(const QString& path, std::string_view content, bool exists);

} // namespace velkast::settings

/*
 * Writes the mask to a temporary file and renames it over the target only after write and close
 * both succeed.
 */
#include "StateFile.h"

#include "Fail.h"
#include "RadioModule.h"
#include "UniqueFd.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace velkast::sim {

bool writeState(const std::string& path, std::uint8_t outputs)
{
    const std::string text = hexByte(outputs) + '\n';
    // Beside the target, because rename cannot cross file systems.
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    UniqueFd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool done = false;
    if (file) {
        done = write(file.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        // close stands first so that it runs even after a failed write.
        done = file.close() && done;
        done = done && std::rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!done) {
        // Reported before unlink, which may change errno.
        fail(path.c_str());
        unlink(temp.c_str());
    }
    return done;
}

} // namespace velkast::sim

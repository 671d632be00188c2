#include "Terminal.h"

#include "Fail.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace velkast::sim {

namespace {

// Raw 19200 8N1, so that every byte reaches the other side unchanged. The
// program on the slave side sets its own line settings too; this covers
// simpler clients (a test, a terminal program).
bool makeRaw(int fd)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B19200);
    cfsetospeed(&tio, B19200);
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

bool setNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

} // namespace

std::optional<Terminal> openTerminal()
{
    Terminal terminal;
    terminal.master = UniqueFd(posix_openpt(O_RDWR | O_NOCTTY));
    const int master = terminal.master.get();
    if (!terminal.master || grantpt(master) != 0 || unlockpt(master) != 0) {
        fail("pseudo-terminal");
        return std::nullopt;
    }
    const char* name = ptsname(master);
    if (name == nullptr) {
        fail("ptsname");
        return std::nullopt;
    }
    terminal.slave = name;
    // Set the line up once; the slave is then left closed until the program
    // on the other side opens it, so that the master sees when it does.
    const UniqueFd slave(open(terminal.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave || !makeRaw(slave.get())) {
        fail(terminal.slave.c_str());
        return std::nullopt;
    }
    if (!setNonBlocking(master)) {
        fail("pseudo-terminal");
        return std::nullopt;
    }
    return terminal;
}

// Creates the link through a temporary name and renames it into place, so
// that a stale link is replaced in one step. Anything that is not a symbolic
// link is left alone.
bool placeLink(const std::string& link, const std::string& target)
{
    struct stat st {};
    if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
        std::fprintf(stderr, "velkast-sim: %s exists and is not a symbolic link\n", link.c_str());
        return false;
    }
    const std::string temp = link + ".tmp" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0) {
        fail(link.c_str());
        return false;
    }
    if (rename(temp.c_str(), link.c_str()) != 0) {
        fail(link.c_str());
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Removes the link unless someone has pointed it elsewhere meanwhile.
void removeLink(const std::string& link, const std::string& target)
{
    std::vector<char> buf(target.size() + 2);
    const auto n = readlink(link.c_str(), buf.data(), buf.size());
    if (n >= 0 && std::string_view(buf.data(), static_cast<std::size_t>(n)) == target)
        unlink(link.c_str());
}

} // namespace velkast::sim

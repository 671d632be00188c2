// The floor under velkast-ctl press: a minimal program that opens the device, sets the line,
// writes the same 28 bytes and reads until the answer-back line. No Qt.
//   ctl-floor DEVICE
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 64;
    const int fd = ::open(argv[1], O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 69;
    termios line{};
    ::tcgetattr(fd, &line);
    ::cfmakeraw(&line);
    ::cfsetspeed(&line, B19200);
    ::tcsetattr(fd, TCSANOW, &line);
    constexpr std::string_view command = "TXDA54454C564F525100000001\r\n";
    if (::write(fd, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return 74;
    std::string received;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return 74;
        received.append(buffer, static_cast<std::size_t>(n));
        const auto end = received.find('\n');
        if (end == std::string::npos)
            continue;
        if (received.substr(0, end).find("54,45,4C,56,4F,52,51") != std::string::npos)
            break;
        received.erase(0, end + 1);
    }
    ::close(fd);
    return 0;
}

// The floors under velkast-ctl, minimal programs without Qt:
//   ctl-floor DEVICE           opens the device, sets the line, writes the same 28 bytes as press 1 and
//                              reads until the answer-back line
//   ctl-floor --watch DEVICE   reads whatever arrives, a poll and a read at a time, until hang-up
//   ctl-floor --list DEVICE... prints each device that exists, one a line (what `velkast-ctl ports` lists)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

int watch(const char* device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return 69;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 || (ready.revents & (POLLHUP | POLLERR)) != 0)
            return 0;
        if (::read(fd, buffer, sizeof buffer) < 0)
            return 0;
    }
}

int list(int count, char** devices)
{
    for (int n = 0; n < count; ++n) {
        struct stat node {};
        if (::stat(devices[n], &node) == 0)
            std::printf("COM%d\t%s\tfree\n", n + 1, devices[n]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--watch")
        return watch(argv[2]);
    if (argc >= 2 && std::string_view(argv[1]) == "--list")
        return list(argc - 2, argv + 2);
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
        for (auto end = received.find('\n'); end != std::string::npos; end = received.find('\n')) {
            if (received.substr(0, end).find("54,45,4C,56,4F,52,51") != std::string::npos) {
                ::close(fd);
                return 0;
            }
            received.erase(0, end + 1);
        }
    }
}

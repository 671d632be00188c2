/*
 * Builds one line of text for each event and appends it to a file. The event methods only compose
 * the words; each hands them to write, which adds the time and the LF and does nothing unless open
 * has succeeded. Simulator calls command before it sends the reply.
 */
#include "History.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

namespace velkast::sim {

bool History::open(const std::string& path)
{
    fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    return static_cast<bool>(fd_);
}

void History::start(std::uint8_t outputs)
{
    write("start " + hexByte(outputs));
}

void History::command(const RadioModule::Response& response, std::uint8_t outputsAfter)
{
    using Unit = RadioModule::Unit;
    if (response.unit == Unit::NotAddressed)
        return;
    // The output the answer-back's status follows; 0 for a frame naming none.
    const int output = response.mask == 0 ? 0 : std::countr_zero(response.mask) + 1;
    // Mask 0x06 has its lowest set bit at position 1, so the event names output 2.
    std::string text = "command " + std::to_string(output);
    switch (response.unit) {
    case Unit::Acted:
        text += " acted " + hexByte(outputsAfter);
        break;
    case Unit::Missed:
        text += " missed";
        break;
    case Unit::Refused:
        text += " refused";
        break;
    // Already returned above; listed so that the switch names every Unit.
    case Unit::NotAddressed:
        break;
    }
    write(text);
}

void History::answerBack(std::string_view line)
{
    // write adds the LF itself; one left here would split the event over two lines.
    while (line.ends_with('\n') || line.ends_with('\r'))
        line.remove_suffix(1);
    write("answer-back " + std::string(line));
}

void History::event(std::string_view name)
{
    write(std::string(name));
}

void History::write(const std::string& text)
{
    if (!fd_)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 12 s and 345678 ns give 12000345; what is below a microsecond is cut off.
    const long long micros = static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    const std::string line = std::to_string(micros) + ' ' + text + '\n';
    // One write for the line, so that a reader never sees half of it.
    if (::write(fd_.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        std::fprintf(stderr, "velkast-sim: --history: %s\n", std::strerror(errno));
}

} // namespace velkast::sim

// velkast-sim: the radio module and the remote output unit on a pseudo-terminal.

#include "Fail.h"
#include "History.h"
#include "Options.h"
#include "Simulator.h"
#include "StateFile.h"
#include "StopSignalPipe.h"
#include "Terminal.h"
#include "UniqueFd.h"

#include <csignal>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include <fcntl.h>

namespace {

constexpr int exitSetupFailed = 1;

} // namespace

int main(int argc, char** argv)
{
    using namespace velkast::sim;
    const Options options = parseOptions(argc, argv);

    std::optional<velkast::stop::StopSignalPipe> stopRequests;
    try {
        stopRequests.emplace();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "velkast-sim: %s\n", e.what());
        return exitSetupFailed;
    }
    // A write to a pipe whose reader has gone (standard output, a FIFO as --record) fails instead of
    // ending the module.
    std::signal(SIGPIPE, SIG_IGN);

    auto terminal = openTerminal();
    if (!terminal)
        return exitSetupFailed;

    // Before the link, so that the files are there once the module is.
    if (!options.state.empty() && !writeState(options.state, 0))
        return exitSetupFailed;
    History history;
    if (!options.history.empty()) {
        if (!history.open(options.history)) {
            fail(options.history.c_str());
            return exitSetupFailed;
        }
        history.start(0);
    }
    UniqueFd record;
    if (!options.record.empty()) {
        record = UniqueFd(open(options.record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
        if (!record) {
            fail(options.record.c_str());
            return exitSetupFailed;
        }
    }

    if (!placeLink(options.link, terminal->slave))
        return exitSetupFailed;
    std::printf("%s\n", options.link.c_str());
    std::fflush(stdout);

    Simulator simulator(options, std::move(*terminal), std::move(record), history);
    const bool served = simulator.run(stopRequests->fd());
    if (simulator.terminal().master)
        removeLink(options.link, simulator.terminal().slave);
    return served ? 0 : exitSetupFailed;
}

#pragma once

// A radio module played by the test on a pseudo-terminal: answers the n-th command line with
// replies[n] (the last one again for any further command), for answers the simulator never gives.

#include "PseudoTerminal.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velkast::test {

class ScriptedModule {
public:
    explicit ScriptedModule(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedModule()
    {
        stop_ = true;
        thread_.join();
    }
    ScriptedModule(const ScriptedModule&) = delete;
    ScriptedModule& operator=(const ScriptedModule&) = delete;

    const std::string& device() const { return pty_.devicePath(); }
    int commands() const { return commands_; }
    // Bytes of the module's own, whenever the test wants them.
    void send(std::string_view bytes) { pty_.write(bytes); }

private:
    void serve()
    {
        using namespace std::chrono_literals;
        while (!stop_) {
            pollfd ready{pty_.controller(), POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            for (char byte : pty_.read(4096, 0ms)) {
                if (byte != '\n')
                    continue;
                const std::size_t n = std::min<std::size_t>(std::size_t(commands_), replies_.size() - 1);
                ++commands_;
                pty_.write(replies_[n]);
            }
        }
    }

    PseudoTerminal pty_;
    std::vector<std::string> replies_;
    std::atomic<int> commands_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace velkast::test

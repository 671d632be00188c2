#pragma once

#include "RadioModule.h"
#include "Weather.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace velkast::sim {

struct Options {
    std::string link;
    std::chrono::milliseconds delay{50};
    std::optional<std::chrono::milliseconds> late;
    bool repeat = false;
    double drop = 0.0;
    std::size_t noise = 0;
    bool pace = false;
    std::optional<std::uint32_t> seed;
    std::string record;
    std::string state;
    std::string history;
    RadioModule::Behaviour behaviour;
    std::optional<std::uint32_t> weather;
    Weather::Settings weatherSettings;
};

// The command line; exits 2 with a message on standard error if it is wrong, 0 after --help.
Options parseOptions(int argc, char** argv);

} // namespace velkast::sim

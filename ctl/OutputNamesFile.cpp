/*
 * Reads all output names from the settings file in one pass and returns them only once
 * checkOutputNames accepts them; a fault becomes a Usage failure.
 */
#include "OutputNames.h"

#include "Failure.h"
#include "PortChoice.h"
#include "SettingsFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace velkast::ctl {

OutputNames outputNamesFromSettings()
{
    const QString path = settingsPath();
    requireReadableSettings(path);
    std::vector<std::string> keys;
    for (int n = 1; n <= protocol::outputCount; ++n)
        keys.push_back(std::to_string(n));
    // The views point into the strings of `keys`, so they are made only after it has stopped
    // growing: a reallocation would leave them dangling.
    const std::vector<std::string_view> views(keys.begin(), keys.end());
    const std::vector<QString> values = settings::SettingsSnapshot(path).values("Outputs", views);
    OutputNames names;
    std::copy(values.begin(), values.end(), names.begin());
    if (const std::optional<OutputNamesFault> fault = checkOutputNames(names))
        throw Failure{Outcome::Usage, fault->message};
    return names;
}

} // namespace velkast::ctl

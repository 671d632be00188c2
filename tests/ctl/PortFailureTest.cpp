// A failure of the chosen port as velkast-ctl ends with it: the reason word and exit status that
// each reason for an unusable port calls for, read in process.
#include "PortFailure.h"
#include "PortError.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

using namespace velkast;
using namespace velkast::ctl;

TEST(PortFailure, EachReasonForAnUnusablePortHasItsWordAndStatus)
{
    struct Case {
        std::optional<serial::Unusable> unusable;
        std::string_view word;
        int status;
    };
    const Case cases[] = {
        {serial::Unusable::NoDevice, "no_device", 69},
        {serial::Unusable::Held, "held", 75},
        {serial::Unusable::Permission, "permission", 77},
        {serial::Unusable::NotASerialPort, "not_a_serial_port", 69},
        {std::nullopt, "io", 74}, // a device that could be used and failed all the same
    };
    const PortChoice port{QStringLiteral("COM3"), 3, {}};
    for (const Case& c : cases) {
        const Failure failure = portFailure(port, serial::PortError(3, "/dev/ttyUSB0", "why", c.unusable));
        EXPECT_EQ(failureKind(failure.reason).word, c.word);
        EXPECT_EQ(failure.status(), c.status) << c.word;
    }
}

/*
 * Checks which COM numbers count as available and which ones a full scan lists, with
 * pseudo-terminals as devices and a second process as the program holding one. A DeviceMap
 * supplies the devices; its resolver points back at the map, so the map must outlive the calls.
 */
#include "PortScan.h"
#include "PortIo.h"
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velkast::serial;
using namespace velkast::serial::test;
using namespace velkast::test;

namespace {

// The option is global; every test starts from its default and leaves it so.
class PortScan : public testing::Test {
protected:
    void SetUp() override { ShowPortsInUse = true; }
    void TearDown() override { ShowPortsInUse = true; }
};

TEST_F(PortScan, AvailabilityOfEachKindOfPortWithTheOptionOnAndOff)
{
    PseudoTerminal free;
    PseudoTerminal held;
    PortHolder holder(devicePath(held));
    ASSERT_TRUE(holder.holds());
    DeviceMap map;
    // Numbers 0 and 1 share a working device, so a refusal of 0 comes from the number, not the
    // device. Number 4 is left out and resolves to an empty path.
    map.devices = {{0, devicePath(free)},
                   {1, devicePath(free)},
                   {2, devicePath(held)},
                   {3, QStringLiteral("/dev/velkast-no-such-device")}};

    struct Case {
        quint16 comNumber;
        const char* what;
        bool withOptionOn;
        bool withOptionOff;
    };
    for (const Case& c : {Case{0, "port 0", false, false}, Case{1, "free", true, true},
                          Case{2, "held by another program", true, false},
                          Case{3, "device missing", false, false}, Case{4, "no device", false, false}}) {
        SCOPED_TRACE(c.what);
        ShowPortsInUse = true;
        EXPECT_EQ(IsPortAvailable(c.comNumber, map.resolver()), c.withOptionOn);
        ShowPortsInUse = false;
        EXPECT_EQ(IsPortAvailable(c.comNumber, map.resolver()), c.withOptionOff);
    }
}

TEST_F(PortScan, ListsOnlyMappedFreePortsInAscendingOrderOpeningEachOnce)
{
    PseudoTerminal com2, com12, com31, com32;
    PortHolder holder(devicePath(com31));
    ASSERT_TRUE(holder.holds());
    // The device com2 also sits at 0 and 33. A scan straying outside 1 to 32 would open it again,
    // and its counter would show 2 or 3 opens instead of 1.
    DeviceMap map;
    // Inserted out of order, so the order comes from the scan.
    map.devices = {{32, devicePath(com32)}, {12, devicePath(com12)},
                   {31, devicePath(com31)}, {7, QStringLiteral("/dev/velkast-no-such-device")},
                   {2, devicePath(com2)},   {0, devicePath(com2)},
                   {33, devicePath(com2)}};
    // Held by pointer because a growing vector would copy plain counters, and destroying the old
    // ones would close the descriptors still in use.
    std::vector<std::unique_ptr<OpenCounter>> counters;
    for (const PseudoTerminal* pty : {&com2, &com12, &com32})
        counters.push_back(std::make_unique<OpenCounter>(devicePath(*pty)));

    EXPECT_EQ(scanPorts(map.resolver()), QStringList({"COM2", "COM12", "COM32"}));
    // SetUp turned the option on, so false here is the scan's doing, and it outlasts the call.
    EXPECT_FALSE(ShowPortsInUse);
    for (const auto& counter : counters) {
        const OpenCounter::Counts counts = counter->take();
        EXPECT_EQ(counts.opens, 1);
        EXPECT_EQ(counts.closes, 1);
    }
}

TEST_F(PortScan, MachineWithoutPortsGivesAnEmptyList)
{
    DeviceMap none;
    EXPECT_EQ(scanPorts(none.resolver()), QStringList());
}

} // namespace

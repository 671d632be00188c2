#include "TApdComPort.h"
#include "PortIo.h"
#include "PortScan.h"
#include "SerialTestSupport.h"

#include <QSerialPort>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace velkast::serial;
using namespace velkast::serial::test;
using namespace velkast::test;
using namespace std::chrono_literals;

namespace {

// Whether another opener would get the device now (the port's lock file and exclusive use let go).
bool freeToOpen(const QString& device)
{
    QSerialPort probe;
    probe.setPortName(device);
    const bool opened = probe.open(QIODevice::ReadWrite);
    probe.close();
    return opened;
}

// Two pseudo-terminals mapped as COM3 and COM4; every other number maps to nothing.
class ComPort : public testing::Test {
protected:
    void SetUp() override
    {
        map.devices = {{3, devicePath(com3)}, {4, devicePath(com4)}};
        port = std::make_unique<TApdComPort>(nullptr, map.resolver());
    }

    // As the window's OPEN does it.
    void open(quint16 comNumber)
    {
        port->setComNumber(comNumber);
        port->setBaud(19200);
        port->setDataBits(8);
        port->setStopBits(1);
        port->setParity(pNone);
        port->setOpen(true);
    }

    // Nothing more went out on the open port: bytes keep their order on the line, so a marker sent
    // now must be the next thing the other side reads.
    void expectNothingMoreOn(PseudoTerminal& pty)
    {
        const std::string marker = "<marker>";
        port->PutString(QString::fromStdString(marker));
        EXPECT_EQ(readWhileRunning(pty, marker.size()), marker);
    }

    // Left at the system's defaults, so the line settings the tests see are the open's doing.
    PseudoTerminal com3{PseudoTerminal::LineSettings::SystemDefaults};
    PseudoTerminal com4{PseudoTerminal::LineSettings::SystemDefaults};
    DeviceMap map;
    std::unique_ptr<TApdComPort> port;
};

TEST_F(ComPort, OpensClosesAndLetsGoOfTheDevice)
{
    EXPECT_FALSE(port->Open());
    open(3);
    EXPECT_TRUE(port->Open());
    EXPECT_FALSE(freeToOpen(devicePath(com3)));

    port->setOpen(false);
    EXPECT_FALSE(port->Open());
    EXPECT_TRUE(freeToOpen(devicePath(com3)));
    port->setOpen(false); // closing a closed port is harmless

    open(3);
    EXPECT_TRUE(port->Open());
    port.reset(); // destruction closes
    EXPECT_TRUE(freeToOpen(devicePath(com3)));
}

TEST_F(ComPort, TheOtherSideSeesTheLineSettings)
{
    // The slave's line settings before the open are the cooked defaults, so every check below is the open's
    // doing.
    open(3);
    const termios t = com3.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B19200));
    EXPECT_EQ(cfgetispeed(&t), speed_t(B19200));
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), tcflag_t(0));
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), tcflag_t(0)); // raw: bytes pass untouched
}

TEST_F(ComPort, SetLineSetsAllFourSettings)
{
    // None of them the port's own defaults, so a setting left out shows.
    port->setComNumber(3);
    port->setLine({9600, 7, pEven, 2});
    port->setOpen(true);
    // A pseudo-terminal keeps CS8 whatever is asked: the port's own settings show the data bits.
    const QSerialPort* opened = port->findChild<QSerialPort*>();
    EXPECT_EQ(opened->baudRate(), 9600);
    EXPECT_EQ(opened->dataBits(), QSerialPort::Data7);
    EXPECT_EQ(opened->parity(), QSerialPort::EvenParity);
    EXPECT_EQ(opened->stopBits(), QSerialPort::TwoStop);
    const termios t = com3.settings();
    EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
}

struct ParityCase {
    const char* name;
    TParity parity;
    QSerialPort::Parity asOpened;
    tcflag_t lineFlags; // of PARODD and CMSPAR
};

// A failing case is named by its name, not by a dump of its bytes.
void PrintTo(const ParityCase& c, std::ostream* out)
{
    *out << c.name;
}

class ComPortParity : public ComPort, public testing::WithParamInterface<ParityCase> {};

// A pseudo-terminal clears PARENB whatever is asked, so the device shows which parity (odd or even,
// mark or space: CMSPAR) but not whether it is on; the port's own setting shows that.
TEST_P(ComPortParity, IsSetOnThePortAndReachesTheDevice)
{
    port->setComNumber(3);
    port->setParity(GetParam().parity);
    port->setOpen(true);
    EXPECT_EQ(port->findChild<QSerialPort*>()->parity(), GetParam().asOpened);
    const termios t = com3.settings();
    EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), GetParam().lineFlags);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8)); // the rest stays as set
}

INSTANTIATE_TEST_SUITE_P(Parities, ComPortParity,
                         testing::Values(ParityCase{"None", pNone, QSerialPort::NoParity, 0},
                                         ParityCase{"Odd", pOdd, QSerialPort::OddParity, PARODD},
                                         ParityCase{"Even", pEven, QSerialPort::EvenParity, 0},
                                         ParityCase{"Mark", pMark, QSerialPort::MarkParity, CMSPAR | PARODD},
                                         ParityCase{"Space", pSpace, QSerialPort::SpaceParity, CMSPAR}),
                         [](const auto& param) { return param.param.name; });

TEST_F(ComPort, RepeatedOpenOrEqualSettingsLeaveTheLineAlone)
{
    open(3);
    port->PutString(QStringLiteral("queued"));
    OpenCounter counter(devicePath(com3));
    open(3); // OPEN pressed again with the same port selected
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(counter.take().opens, 0);
    EXPECT_EQ(readWhileRunning(com3, 6), "queued"); // a reopen would have dropped them
}

TEST_F(ComPort, PutStringSendsOneBytePerCharacterExactly)
{
    open(3);
    QString text = QStringLiteral("TXDA54454C564F525100000004\r\n");
    text += QChar(0x00);
    text += QChar(0xE9);
    text += QChar(0xFF);
    text += QChar(0x20AC); // not single-byte
    port->PutString(text);
    port->PutString(QStringLiteral("!"));

    const std::string expected = "TXDA54454C564F525100000004\r\n" + std::string("\x00\xE9\xFF?!", 5);
    EXPECT_EQ(readWhileRunning(com3, expected.size()), expected);
    expectNothingMoreOn(com3);
}

TEST_F(ComPort, PutStringBeyondTheOutputBufferThrowsAndQueuesNothing)
{
    open(3);
    EXPECT_THROW(port->PutString(QString(5000, QLatin1Char('x'))), PortError);
    port->PutString(QString(4096, QLatin1Char('a')));
    EXPECT_THROW(port->PutString(QStringLiteral("b")), PortError); // nothing left the queue yet
    EXPECT_EQ(readWhileRunning(com3, 4096), std::string(4096, 'a'));
    expectNothingMoreOn(com3);
}

TEST_F(ComPort, OutputBufferFillsWhileTheOtherSideDoesNotRead)
{
    open(3);
    QByteArray accepted;
    bool refused = false;
    for (int i = 0; i < 2000 && !refused; ++i) {
        const QByteArray chunk(1000, char('A' + i % 26));
        try {
            port->PutString(QString::fromLatin1(chunk));
            accepted += chunk;
        } catch (const PortError&) {
            refused = true;
        }
        settle(2ms); // lets the port hand what it can to the device
    }
    ASSERT_TRUE(refused) << accepted.size() << " bytes went out without the buffer ever filling";
    EXPECT_EQ(readWhileRunning(com3, static_cast<std::size_t>(accepted.size())), accepted.toStdString());
    expectNothingMoreOn(com3);
}

TEST_F(ComPort, CountIsWhatWaitsAndGetCharTakesItInOrder)
{
    std::vector<quint16> counts;
    QObject::connect(port.get(), &TApdComPort::OnTriggerAvail, [&](TApdComPort* cp, quint16 count) {
        EXPECT_EQ(cp, port.get());
        counts.push_back(count);
    });
    open(3);
    EXPECT_THROW(port->GetChar(), PortError);

    com3.write("ab");
    ASSERT_TRUE(waitUntil([&] { return !counts.empty() && counts.back() == 2; }));
    com3.write("c");
    com3.write("de"); // unread bytes stay counted with the new ones
    ASSERT_TRUE(waitUntil([&] { return counts.back() == 5; })) << counts.back();

    QByteArray got;
    for (int i = 0; i < 5; ++i)
        got += port->GetChar();
    EXPECT_EQ(got, QByteArray("abcde"));
    EXPECT_THROW(port->GetChar(), PortError);
}

// The input buffer holds InSize bytes; the rest waits in the device until the program reads.
TEST_F(ComPort, InputBufferHoldsInSizeAndRefillsAsItIsRead)
{
    quint16 lastCount = 0;
    quint16 largestCount = 0;
    QObject::connect(port.get(), &TApdComPort::OnTriggerAvail, [&](TApdComPort*, quint16 count) {
        lastCount = count;
        largestCount = std::max(largestCount, count);
    });
    open(3);
    std::string burst;
    for (int i = 0; i < 10000; ++i)
        burst += char(i % 253);
    writeWhileRunning(com3, burst);
    ASSERT_TRUE(waitUntil([&] { return lastCount == TApdComPort::InSize; })) << lastCount;

    QByteArray got;
    waitUntil([&] {
        try {
            for (;;)
                got += port->GetChar();
        } catch (const PortError&) {
        }
        return static_cast<std::size_t>(got.size()) >= burst.size();
    });
    EXPECT_EQ(got.toStdString(), burst);
    EXPECT_EQ(largestCount, TApdComPort::InSize); // never more, however much waited in the device
}

// Reading inside the notification, as the window does, over a burst larger than the input buffer.
TEST_F(ComPort, EveryByteArrivesWhenReadInTheNotification)
{
    QByteArray got;
    quint16 largestCount = 0;
    QObject::connect(port.get(), &TApdComPort::OnTriggerAvail, [&](TApdComPort* cp, quint16 count) {
        largestCount = std::max(largestCount, count);
        for (quint16 i = 0; i < count; ++i)
            got += cp->GetChar();
    });
    open(3);

    com3.write("x");
    ASSERT_TRUE(waitUntil([&] { return got == "x"; }));
    com3.write("y");
    ASSERT_TRUE(waitUntil([&] { return got == "xy"; }));

    std::string burst;
    for (int i = 0; i < 20000; ++i)
        burst += char(i % 251);
    got.clear();
    writeWhileRunning(com3, burst);
    ASSERT_TRUE(waitUntil([&] { return static_cast<std::size_t>(got.size()) >= burst.size(); }))
        << got.size();
    EXPECT_EQ(got.toStdString(), burst);
    EXPECT_LE(largestCount, TApdComPort::InSize);
}

TEST_F(ComPort, NewComNumberWhileOpenMovesTheConnection)
{
    open(3);
    port->setComNumber(4);
    EXPECT_TRUE(port->Open());
    EXPECT_EQ(port->ComNumber(), 4);
    EXPECT_TRUE(freeToOpen(devicePath(com3)));
    EXPECT_EQ(cfgetospeed(&static_cast<const termios&>(com4.settings())), speed_t(B19200));

    port->PutString(QStringLiteral("to four"));
    EXPECT_EQ(readWhileRunning(com4, 7), "to four");
    // Back on COM3, the first bytes there are the ones sent now.
    port->setComNumber(3);
    expectNothingMoreOn(com3);
}

TEST_F(ComPort, NewComNumberWhileClosedOnlyStoresIt)
{
    OpenCounter counter(devicePath(com4));
    port->setComNumber(4);
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(counter.take().opens, 0);
}

TEST_F(ComPort, NewComNumberThatCannotOpenThrowsAndLeavesThePortClosed)
{
    open(3);
    EXPECT_THROW(port->setComNumber(9), PortError); // maps to nothing
    EXPECT_FALSE(port->Open());
    EXPECT_EQ(port->ComNumber(), 9);
    EXPECT_TRUE(freeToOpen(devicePath(com3)));

    open(4); // and OPEN on a good port works again
    EXPECT_TRUE(port->Open());
}

TEST_F(ComPort, FailedOpenThrowsNamingThePortAndLeavesItClosed)
{
    struct Case {
        const char* what;
        QString device;
        int dataBits;
        QString named;                    // in the message besides the port
        std::optional<Unusable> unusable; // nothing: a failure besides an unusable device
    };
    const std::vector<Case> cases = {
        {"no device mapped", QString(), 8, QStringLiteral("no device"), Unusable::NoDevice},
        {"device missing", QStringLiteral("/dev/velkast-no-such-device"), 8,
         QStringLiteral("(/dev/velkast-no-such-device)"), Unusable::NoDevice},
        {"not a terminal", QStringLiteral("/dev/null"), 8, QStringLiteral("(/dev/null): not a serial port"),
         Unusable::NotASerialPort},
        // Refused before the device is touched: a pseudo-terminal would take whatever it is given.
        {"settings out of range", devicePath(com4), 9,
         "(" + devicePath(com4) + "): unsupported line settings", std::nullopt},
    };
    OpenCounter com4Opens(devicePath(com4));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        map.devices[6] = c.device;
        port->setComNumber(6);
        port->setDataBits(c.dataBits);
        try {
            port->setOpen(true);
            ADD_FAILURE() << "opened";
        } catch (const PortError& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("COM6", 0), 0u) << text;
            EXPECT_NE(text.find(c.named.toStdString()), std::string::npos) << text;
            // The same apart, for a caller that names the port its own way.
            EXPECT_EQ(e.unusable(), c.unusable);
            EXPECT_EQ(e.port(), 6);
            EXPECT_EQ(e.device(), c.device.toStdString());
            EXPECT_EQ(text, "COM6" + (c.device.isEmpty() ? "" : " (" + e.device() + ")") + ": " + e.reason());
        }
        EXPECT_FALSE(port->Open());
        EXPECT_THROW(port->PutString(QStringLiteral("x")), PortError);
        EXPECT_THROW(port->GetChar(), PortError);
    }
    EXPECT_EQ(com4Opens.take().opens, 0);
    EXPECT_TRUE(freeToOpen(devicePath(com4)));
}

TEST_F(ComPort, PortHeldByAnotherProgramDoesNotOpen)
{
    PortHolder holder(devicePath(com3));
    ASSERT_TRUE(holder.holds());
    try {
        open(3);
        ADD_FAILURE() << "opened a port another program holds";
    } catch (const PortError& e) {
        EXPECT_NE(std::string(e.what()).find("COM3 (" + com3.devicePath() + "): "), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(port->Open());
}

// A device that goes away while open (the other side hung up) must not leave a port that claims to
// be open while every poll fails.
TEST_F(ComPort, LostDeviceClosesThePortReportsOnceAndStaysIdle)
{
    int lost = 0;
    QString reason;
    QObject::connect(port.get(), &TApdComPort::OnDeviceLost, [&](TApdComPort* cp, const PortError& error) {
        EXPECT_EQ(cp, port.get());
        EXPECT_FALSE(cp->Open());
        ++lost;
        reason = QString::fromStdString(error.what());
        EXPECT_EQ(error.port(), 3);
        EXPECT_EQ(QString::fromStdString(error.device()), devicePath(com3));
        EXPECT_EQ(error.reason().rfind("device lost", 0), 0u) << error.reason();
    });
    const QString lostDevice = devicePath(com3);
    const int heldByTheTest = descriptorsOn(lostDevice);
    open(3);
    // The port itself and the claim whose flock marks the device held.
    ASSERT_EQ(descriptorsOn(lostDevice), heldByTheTest + 2);
    com3.hangUp();

    ASSERT_TRUE(waitUntil([&] { return lost > 0; }));
    EXPECT_FALSE(port->Open());
    EXPECT_TRUE(reason.startsWith(QStringLiteral("COM3 (") + lostDevice + QStringLiteral("): ")))
        << reason.toStdString();
    // Let go of: no poll can report the dead device again and again.
    EXPECT_EQ(descriptorsOn(lostDevice), heldByTheTest);
    EXPECT_EQ(lost, 1);
    EXPECT_THROW(port->PutString(QStringLiteral("x")), PortError);

    // The adapter comes back (here under another name, mapped to the same port).
    PseudoTerminal back;
    map.devices[3] = devicePath(back);
    open(3);
    EXPECT_TRUE(port->Open());
    port->PutString(QStringLiteral("again"));
    EXPECT_EQ(readWhileRunning(back, 5), "again");
    EXPECT_EQ(lost, 1);
}

} // namespace

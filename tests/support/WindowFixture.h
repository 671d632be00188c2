#pragma once

#include "FormFixture.h"
#include "PortIo.h"
#include "PseudoTerminal.h"

namespace velkast::test {

// The window with its ports COM3 and COM5 on pseudo-terminals.
class WindowFixture : public FormFixture {
protected:
    WindowFixture() { *devices = {{3, devicePath(com3)}, {5, devicePath(com5)}}; }

    void openCom3()
    {
        select(QStringLiteral("COM3"));
        click(QStringLiteral("Button1"));
        ASSERT_TRUE(portOpen());
    }

    // Sends bytes from the module and waits until the log has `lines` lines.
    void receive(std::string_view bytes, qsizetype lines)
    {
        com3.write(bytes);
        EXPECT_TRUE(waitUntil([&] { return log().size() >= lines; }))
            << log().join(QLatin1Char('|')).toStdString();
    }

    // Sends bytes from the module and waits until the window has read them all: what follows comes
    // in a notification of its own.
    void receivePart(std::string_view bytes)
    {
        const std::size_t expected = bytesRead + bytes.size();
        writeWhileRunning(com3, bytes);
        ASSERT_TRUE(waitUntil([&] { return bytesRead >= expected; })) << bytesRead << " of " << expected;
    }

    PseudoTerminal com3;
    PseudoTerminal com5;
};

} // namespace velkast::test

// The checks on the machine's own UART run the real program against a private X server, as the
// black-box tests do. Asked with --probe DEVICE instead, it only says whether the device can serve
// them (a 16550-class UART that takes loopback mode): "ok" and status 0, or the reason and 1.
#include "LoopbackUart.h"
#include "XServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
        const QString why = velkast::test::probeLoopbackUart(QString::fromLocal8Bit(argv[2]));
        std::printf("%s\n", why.isEmpty() ? "ok" : why.toLocal8Bit().constData());
        return why.isEmpty() ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    // Not asked: every check skips and says why, and no X server is needed for that.
    if (GTEST_FLAG_GET(list_tests) || velkast::test::uartFromEnvironment().isEmpty())
        return RUN_ALL_TESTS();
    return velkast::test::runTestsOnPrivateXServer(argc, argv);
}

#include "SerialTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    // The port-holding tests start this binary again as the other program.
    if (argc == 3 && std::strcmp(argv[1], velkast::serial::test::kHoldPortFlag) == 0)
        return velkast::serial::test::holdPortMain(argc, argv);

    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

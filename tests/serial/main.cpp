#include "SerialTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    using namespace velkast::serial::test;
    // The port-holding tests start this binary again as the other program, and as an ordinary user;
    // the resolver test starts a copy of it.
    if (argc == 4 && std::strcmp(argv[1], kHoldPortFlag) == 0)
        return holdPortMain(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], kLookFlag) == 0)
        return lookMain(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], kResolveFlag) == 0)
        return resolveMain(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], kLockFolderFlag) == 0)
        return lockFolderMain(argc, argv);

    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

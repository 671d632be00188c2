// The black-box tests run against a private X server that this main starts.
#include "XServer.h"

#include <gtest/gtest.h>

int main(int argc, char* argv[])
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    return velkast::test::runTestsOnPrivateXServer(argc, argv);
}

#include <cstdlib>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

// Tests named "Sandboxed" install packages and write fixed system paths:
// outside the throw-away sandbox they are left out, whatever the filter,
// so that a test program run by hand never changes the machine.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!std::getenv("TARVO_IN_SANDBOX")) {
        std::string filter = GTEST_FLAG_GET(filter);
        filter += filter.find('-') == std::string::npos ? "-*Sandboxed*" : ":*Sandboxed*";
        GTEST_FLAG_SET(filter, filter);
        std::cerr << "Tests named Sandboxed run only inside tests/sandbox/sandbox-run.\n";
    }
    return RUN_ALL_TESTS();
}

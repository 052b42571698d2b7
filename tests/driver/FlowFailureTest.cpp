#include <gtest/gtest.h>

#include <string>

#include "driver/ExitRoutines.h"
#include "driver/Run.h"
#include "packages/PkgManager.h"
#include "driver/OptionsFixture.h"

namespace {

class FlowFailureTest : public OptionsTest {
protected:
    // What the inner handlers print for an exception that left a flow, and
    // the exit code.
    template <typename Exception>
    std::pair<std::string, int> reportOf(const Exception& thrown)
    {
        Options::resetInstance();
        int code = -1;
        testing::internal::CaptureStdout();
        try {
            throw thrown;
        } catch (...) {
            try {
                driver::reportFlowFailure();
            } catch (driver::SystemExit& e) {
                code = e.code;
            }
        }
        std::string out = testing::internal::GetCapturedStdout();
        Options::resetInstance();
        return std::make_pair(out, code);
    }
};

TEST_F(FlowFailureTest, AStrayResolverRestartIsReportedByName)
{
    std::pair<std::string, int> got = reportOf(PkgManager::unhappy());
    EXPECT_EQ("\nERROR: Unexpected 'unhappy' exception caught\n", got.first);
    EXPECT_EQ(1, got.second);
    EXPECT_EQ(1, reportOf(42).second);
    EXPECT_NE(std::string::npos, reportOf(42).first.find("Unexpected exception caught"));
}

} // namespace

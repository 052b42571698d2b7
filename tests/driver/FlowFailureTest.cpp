#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "driver/ExitRoutines.h"
#include "driver/InstallSteps.h"
#include "driver/Run.h"
#include "messages/Text.h"
#include "packages/PkgManager.h"
#include "textui/TextConsole.h"
#include "textui/TextDialog.h"
#include "updates/SelfUpgrade.h"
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

// The report tells of packages not installed only for a failure of the
// installation's package step, whichever front end and whatever the codes.
TEST_F(FlowFailureTest, OnlyAFailedPackageStepTellsOfPackagesNotInstalled)
{
    auto raised = [](const std::function<void()>& failing) {
        try {
            failing();
        } catch (const error& e) {
            return e;
        }
        ADD_FAILURE() << "nothing raised";
        return error();
    };
    const struct {
        const char* what;
        std::function<void()> failing;
        bool packages;
    } cases[] = {
        // The restart after a self-upgrade, the same on the command line,
        // in the wizard and in the web interface.
        {"a failed restart after a self-upgrade",
         [&] { SelfUpgrade::restart({"quintarel_installer", "--web-interface"}, home / "no-program-here"); }, false},
        {"the end of input on an early wizard page",
         [] {
             std::istringstream in;
             std::ostringstream out;
             TextConsole console(in, out, nullptr);
             TextConsole* before = TextConsole::replace(&console);
             try {
                 TextDialog().showMessage("hello");
             } catch (...) {
                 TextConsole::replace(before);
                 throw;
             }
             TextConsole::replace(before);
         },
         false},
        {"the package manager's configuration",
         [] { throw error(4, 2, 2, 2) << "Unable to write /etc/apt/sources.list.d/50xa_quillomat.list"; }, false},
        {"a web-server child that could not be started again",
         [] { throw error(ERR_SYSTEM, 2, 1, 2) << formatText("web_server_restart_failed", {"no"}); }, false},
        {"dpkg failed in the package step",
         [] { driver::packageStep([] { throw error(6, 1, 3, 3) << "dpkg failed"; }); }, true},
        {"the package set cannot be resolved",
         [] { driver::packageStep([]() -> int { throw error(5, 1, 1, 3) << "unmet"; }); }, true},
        {"a package step stopped by a signal",
         [] { driver::packageStep([] { throw error(4, 2, 2, 2) << "stopped"; }); }, true},
    };
    const std::string sentences[] = {text("error_sys_stable"), text("error_sys_unsure"), text("error_sys_broken"),
                                     text("error_rep_again"), text("error_supp_none")};
    for (const auto& c : cases) {
        error e = raised(c.failing);
        std::string report = reportOf(e).first;
        bool told = false;
        for (const std::string& sentence : sentences)
            told = told || report.find(sentence) != std::string::npos;
        EXPECT_EQ(c.packages, told) << c.what << ":\n" << report;
        EXPECT_EQ(1, reportOf(e).second) << c.what;
    }
}

} // namespace

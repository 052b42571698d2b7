#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalog/Build.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "components/QmComponent.h"
#include "driver/FlowHelpers.h"
#include "driver/SelfUpgradeJob.h"
#include "support/TempDir.h"

namespace {

class SelfUpgradeJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
    }
    void TearDown() override { Log::reset(); }

    // Runs the task on a real thread, as the web-interface loop does, and
    // waits for its final status.
    int run(SelfUpgradeJob& job, bg_self_upgrade_task::fetch_t fetch)
    {
        job.thread = new boost::thread(bg_self_upgrade_task(&job, fetch));
        job.thread->join();
        return job.status.load(std::memory_order_acquire);
    }

    TempDir dir;
    // Stands for the run's source location; only its address is passed on.
    alignas(64) char sourceStorage[64] = {};
    const SourceUrl* source = reinterpret_cast<const SourceUrl*>(sourceStorage);
};

TEST_F(SelfUpgradeJobTest, SuccessfulFetchLeavesStatusOneAndNoTexts)
{
    SelfUpgradeJob job(source);
    const SourceUrl* fetchedFrom = nullptr;
    EXPECT_EQ(1, run(job, [&](const SourceUrl& s) { fetchedFrom = &s; }));
    EXPECT_EQ(source, fetchedFrom);
    EXPECT_EQ("", job.error_text);
    EXPECT_EQ("", job.error_class);
}

TEST_F(SelfUpgradeJobTest, FailuresEndAsStatusTwo)
{
    {
        SelfUpgradeJob job(source);
        EXPECT_EQ(2, run(job, [](const SourceUrl&) { throw error(4, 1, 1, 2) << "digest mismatch"; }));
        EXPECT_EQ("digest mismatch\n", job.error_text);
        EXPECT_EQ("system", job.error_class);
        EXPECT_NE(std::string::npos, readFile(dir / "test.log").find("] Error: digest mismatch\n"));
    }
    {
        SelfUpgradeJob job(source);
        EXPECT_EQ(2, run(job, [](const SourceUrl&) { throw std::runtime_error("boom"); }));
        // The web page still gets a reason and a class to show.
        EXPECT_EQ("Unexpected exception caught", job.error_text);
        EXPECT_EQ("internal", job.error_class);
        EXPECT_NE(std::string::npos, readFile(dir / "test.log").find("] Unexpected exception caught\n"));
    }
}

TEST_F(SelfUpgradeJobTest, JobDestroyedWhileItsThreadRunsWaitsForIt)
{
    auto start = std::chrono::steady_clock::now();
    {
        SelfUpgradeJob job(source);
        job.thread = new boost::thread(bg_self_upgrade_task(&job, [](const SourceUrl&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }));
    }
    // The thread wrote its status into the job after the sleep; the address
    // sanitizer reports it if the job was already gone.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
}

TEST(FlowHelpersTest, ComponentListAndLastPage)
{
    auto product = std::make_shared<Product>();
    auto release = std::make_shared<Release>(product, "R1", "Release 1", "1.0", "0", "0");
    auto build = std::make_shared<Build>(release, "Linux", "Debian", "12", "x86_64", "", "", "b.build.inf3", "");
    QmComponent web(build, "web", "Web server"), mail(build, "mail", "Mail server"),
        dns(build, "dns", "dns (description empty)");
    const struct {
        std::vector<const QmComponent*> list;
        std::string printed;
    } cases[] = {
        {{}, ""},
        {{&web}, "Web server (web)"},
        {{&web, &mail, &dns}, "Web server (web), Mail server (mail), dns (description empty) (dns)"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        out << c.list << "|";
        EXPECT_EQ(c.printed + "|", out.str());
    }
    EXPECT_EQ("", lastOrEmpty({}));
    EXPECT_EQ("examine", lastOrEmpty({"select", "examine"}));
}

} // namespace

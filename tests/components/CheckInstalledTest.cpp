/*
 * Checks that constructing the CheckInstalled visitor announces its step both in the shared
 * progress record and in the log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/Log.h"
#include "common/Progress.h"
#include "components/ComponentManager.h"
#include "messages/Messages.h"
#include "support/TempDir.h"

namespace {

TEST(CheckInstalledSandboxed, AnnouncesItsProgressStep)
{
    if (!std::getenv("TARVO_IN_SANDBOX"))
        GTEST_SKIP() << "writes the installer's own progress record";
    TempDir dir;
    Log::reset();
    Log::stderr_level = -1;
    Log::open(dir / "test.log", true);
    Progress().stage(2, 3);

    // Null arguments are enough, because the step is announced by the constructor and nothing is
    // visited.
    ComponentManager::CheckInstalled visitor(nullptr, nullptr);

    const std::string& text = Messages().getMessage("checking_comps_status");
    {
        ProgressShm shm;
        EXPECT_EQ(1u, shm.data()->step);
        EXPECT_STREQ("checking_comps_status", shm.data()->step_id);
        EXPECT_EQ(text, shm.data()->step_title);
        // The record is shared memory, which outlives the process unless it is marked for removal.
        shm.mark_for_removal();
    }
    EXPECT_NE(std::string::npos, readFile(dir / "test.log").find("] " + text + "\n"));
    Log::reset();
}

} // namespace

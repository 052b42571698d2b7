#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "common/Constants.h"
#include "common/error.h"
#include "common/fileops.h"
#include "components/SendFeedback.h"
#include "reports/Feedback.h"
#include "support/TempDir.h"

namespace {

class FeedbackSandboxed : public ::testing::Test {
protected:
    void SetUp() override { fileops::remove_all(FEEDBACK_DIRECTORY); }
    void TearDown() override
    {
        fileops::remove_all(FEEDBACK_DIRECTORY);
        setSendFeedback(false);
    }
    static void put(const std::string& path, const std::string& text = "")
    {
        fileops::create_directory(FEEDBACK_DIRECTORY);
        writeFile(path, text);
    }
};

TEST_F(FeedbackSandboxed, StateFollowsTheFlagFilesDisabledWinning)
{
    EXPECT_EQ(FEEDBACK_UNDECIDED, feedbackState());
    put(feedbackEnabledFile());
    EXPECT_EQ(FEEDBACK_ENABLED, feedbackState());
    put(feedbackDisabledFile());
    EXPECT_EQ(FEEDBACK_DISABLED, feedbackState());
}

TEST_F(FeedbackSandboxed, SettingTheStateLeavesExactlyOneFlag)
{
    setFeedbackState(true);
    EXPECT_TRUE(fileops::exists(feedbackEnabledFile()));
    EXPECT_FALSE(fileops::exists(feedbackDisabledFile()));
    setFeedbackState(false);
    EXPECT_FALSE(fileops::exists(feedbackEnabledFile()));
    EXPECT_TRUE(fileops::exists(feedbackDisabledFile()));
    EXPECT_TRUE(isFeedbackUndecided() == false && isFeedbackEnabled() == false);
}

TEST_F(FeedbackSandboxed, AllowedOnlyWhenTheBuildAsksAndTheCustomerAgrees)
{
    EXPECT_FALSE(isFeedbackAllowed());
    setSendFeedback(true);
    EXPECT_FALSE(isFeedbackAllowed()) << "undecided and not enabled by default";
    setFeedbackState(true);
    EXPECT_TRUE(isFeedbackAllowed());
    setSendFeedback(false);
    EXPECT_FALSE(isFeedbackAllowed());
    setSendFeedback(true);
    setFeedbackState(false);
    EXPECT_FALSE(isFeedbackAllowed());
    fileops::remove(feedbackDisabledFile());
    enableFeedbackByDefault();
    EXPECT_TRUE(isFeedbackAllowed()) << "undecided counts as agreeing once enabled by default";
}

TEST_F(FeedbackSandboxed, ProductAndGroupAreWrittenExactlyAndReadTrimmed)
{
    EXPECT_EQ("tarvo", readFeedbackProduct());
    writeFeedbackProduct("vessik\n");
    EXPECT_EQ("vessik\n", readFile(feedbackProductFile()));
    EXPECT_EQ("vessik", readFeedbackProduct());
    writeFeedbackProduct(" \t\n");
    EXPECT_EQ("tarvo", readFeedbackProduct());
    writeFeedbackGroupId("g-17");
    EXPECT_EQ("g-17", readFile(feedbackGroupIdFile()));
}

TEST_F(FeedbackSandboxed, FilesThatCannotBeWrittenAreErrors)
{
    // A directory where the file belongs: neither write may pass as done.
    fileops::create_directory(feedbackProductFile());
    EXPECT_THROW(writeFeedbackProduct("x"), error);
    fileops::create_directory(feedbackEnabledFile() + "/sub");
    EXPECT_THROW(setFeedbackState(true), error);
}

}  // namespace

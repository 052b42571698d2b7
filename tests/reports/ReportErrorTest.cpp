#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "common/Log.h"
#include "common/fileops.h"
#include "components/SendFeedback.h"
#include "common/ErrorReportLog.h"
#include "reports/Feedback.h"
#include "reports/ReportError.h"
#include "reports/VersionBanner.h"
#include "support/TempDir.h"

namespace {

const char* spool = "/var/spool/tarvo-error-reports";

// The sender keeps each report it is handed in its spool directory.
std::string waitForSpooledReport()
{
    for (int i = 0; i < 250; ++i) {
        if (fileops::is_directory(spool)) {
            for (auto& entry : boost::filesystem::directory_iterator(spool)) {
                std::string text = readFile(entry.path().string());
                if (!text.empty())
                    return text;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

class ReportErrorSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        ReportError::reset();
        ReportError::setSenderPath(ERROR_REPORT_SENDER_PATH);
        ReportError::setCgroupRoot(cgroups.path());
        fileops::remove_all(FEEDBACK_DIRECTORY);
        fileops::remove_all(spool);
        fileops::remove_all("/usr/local/vdx");
        setSendFeedback(true);
        setFeedbackState(true);
    }
    void TearDown() override
    {
        setSendFeedback(false);
        ReportError::reset();
    }
    TempDir cgroups;
};

TEST_F(ReportErrorSandboxed, FailedRunFeedsTheSender)
{
    printVersionBanner("3.17.24", "2015-09-16 16:31", "9");
    setErrorReportCommandLine("quintarel_installer --proxy-password *** --install-component web ");
    setErrorReportSourceUrl("https://joe:secret@updates.example/");
    setErrorReportToInstallText("To install: web\n");
    setErrorReportPackagesText("httpd 2.4\n");
    ReportError::set_product_version("tarvo", "18.0.5");
    ErrorReportLog(-1) << "ERROR: " << std::endl << "Rpm failed" << std::endl;

    ReportError::send("Rpm failed (full)");

    std::string report = waitForSpooledReport();
    EXPECT_EQ("Product version: 18.0.5\n"
              "Rpm failed (full)\n"
              "Quillomat 3.17.24 (built on 2015-09-16 16:31 svn rev. 9)\n"
              "Command line: quintarel_installer --proxy-password *** --install-component web \n"
              "Source URL:   https://joe:***@updates.example/\n"
              "To install: web\n"
              "==== Packages ======================\nhttpd 2.4\n"
              "====================================\n\n"
              "ERROR: \nRpm failed\n",
              report);
    struct stat st;
    ASSERT_EQ(0, ::stat(ERROR_REPORT_SENDER_PATH, &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    EXPECT_EQ("", ErrorReportLog::collected()) << "the next report starts afresh";
}

TEST_F(ReportErrorSandboxed, NothingIsSentWithoutConsentOrText)
{
    ErrorReportLog(-1) << "collected before";
    setFeedbackState(false);
    ReportError::send("failed");
    EXPECT_FALSE(fileops::exists(ERROR_REPORT_SENDER_PATH));
    EXPECT_EQ("", ErrorReportLog::collected());

    setFeedbackState(true);
    ReportError::send("failed again");
    EXPECT_FALSE(fileops::exists(ERROR_REPORT_SENDER_PATH)) << "nothing was collected";
}

TEST_F(ReportErrorSandboxed, VersionOnlyForTheFeedbackProduct)
{
    ReportError::set_product_version("other", "1.0");
    EXPECT_EQ("'" + std::string(ERROR_REPORT_SENDER_PATH) + "' install", errorReportSenderCommand());
    ReportError::set_product_version("tarvo", "18.0; rm -rf /");
    EXPECT_EQ("'" + std::string(ERROR_REPORT_SENDER_PATH) + "' install --version '18.0; rm -rf /'",
              errorReportSenderCommand());
}

TEST_F(ReportErrorSandboxed, TruncatedSenderIsNeverRun)
{
    TempDir full;
    // Too small for the sender's image.
    ASSERT_EQ(0, ::mount("tmpfs", full.path().c_str(), "tmpfs", 0, "size=4k"));
    std::string path = full.path() + "/send-error-report";
    ReportError::setSenderPath(path);
    EXPECT_ANY_THROW(installErrorReportUtility());
    EXPECT_FALSE(fileops::exists(path));
    EXPECT_TRUE(boost::filesystem::is_empty(full.path())) << "the temporary file stayed";

    ErrorReportLog(-1) << "something";
    ReportError::send("failed");  // logged, never thrown
    EXPECT_FALSE(fileops::exists(path));
    ::umount(full.path().c_str());
}

}  // namespace

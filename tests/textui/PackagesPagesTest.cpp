// Pages 8 and 10 as the operator meets them: the package summary, its list
// through whichever pager the system has, and the disk-space check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "ConsoleFixture.h"
#include "common/fileops.h"
#include "messages/Text.h"
#include "packages/RepositoryFixture.h"
#include "support/TempDir.h"
#include "textui/DlgDiskSpace.h"
#include "textui/DlgPackages.h"
#include "textui/TextDlgMaker.h"
#include "textui/TextDlgPackages.h"

namespace {

// PATH and morePath belong to the whole process, so they are saved before each test and restored
// after it; otherwise later tests would run the fake pagers.
class PackagesPageTest : public ConsoleTest {
protected:
    void SetUp() override
    {
        ConsoleTest::SetUp();
        // Copied into a string, because a later setenv may invalidate the pointer that getenv
        // returns.
        path = std::getenv("PATH");
        savedMore = TextDlgPackages::morePath;
    }
    void TearDown() override
    {
        ::setenv("PATH", path.c_str(), 1);
        TextDlgPackages::morePath = savedMore;
        ConsoleTest::TearDown();
    }
    // A pager script that keeps what it was given in a file named after it.
    std::string pager(const std::string& name, int versionStatus)
    {
        // Called with --version the script only exits with versionStatus, so 0 plays a working
        // pager and 1 a broken one. Otherwise it writes its arguments to name.args and its
        // standard input to name.got.
        std::string script = bin.write(name, "#!/bin/sh\n[ \"$1\" = --version ] && exit " + std::to_string(versionStatus) +
                                                 "\necho \"$*\" > '" + bin / (name + ".args") + "'\ncat > '" +
                                                 bin / (name + ".got") + "'\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
    std::string got(const std::string& name) const
    {
        // Tells a pager that was never given a list from one that was given an empty one.
        return fileops::is_file(bin / name) ? readFile(bin / name) : std::string("(not run)");
    }
    std::unique_ptr<DlgPackages> make(bool kernel)
    {
        // The dialog is handed a pointer to this list, so the list is a member and outlives
        // make(). Another call refills it, so a dialog from an earlier call should no longer be
        // used.
        packages = {b.offered("fresh", "1.0"), b.offered("kernel", "5.10-1")};
        return std::unique_ptr<DlgPackages>(maker.makePackages(&packages, &b.repo, kernel));
    }
    fixtures::RepoBuilder b;
    cpkgs_t packages;
    TextDlgMaker maker;
    TempDir bin;
    std::string path, savedMore;
};

TEST_F(PackagesPageTest, TheListGoesToLessElseMoreElseTheConsole)
{
    // In the first case both pagers work, which shows that less is preferred. The counts tell
    // where the page waits for Enter: after more and after the console listing, but not after
    // less.
    const struct Case {
        const char* what;
        bool less, more;
        const char* pagerFile;
        size_t enterPrompts;
    } cases[] = {
        {"less", true, true, "less.got", 0},
        {"more", false, true, "more.got", 1},
        {"neither", false, false, nullptr, 1},
    };
    // The directory is emptied in each round, so that a less.got from the first cannot pass for
    // output of the last.
    for (const Case& c : cases) {
        (void)std::system(("rm -f '" + bin.path() + "'/*").c_str());
        pager("less", c.less ? 0 : 1);
        // morePath is a full path, so a missing more is played by a file that does not exist. less
        // is looked up in PATH, where the fake one has to come before the system's.
        TextDlgPackages::morePath = c.more ? pager("more", 0) : bin / "no-more";
        ::setenv("PATH", (bin.path() + ":" + path).c_str(), 1);
        std::unique_ptr<DlgPackages> dialog = make(false);
        // Enter only where the page waits for it after the pager.
        type(c.enterPrompts ? "s\n\nq\n" : "s\nq\n");
        EXPECT_EQ(Dialog::QUIT, dialog->run()) << c.what;
        const std::string shown = c.pagerFile ? got(c.pagerFile) : screen();
        EXPECT_NE(std::string::npos, shown.find("fresh")) << c.what << "\n" << shown;
        EXPECT_EQ(c.enterPrompts, count(screen(), text("message_press_enter"))) << c.what;
        // Once before the list and once after it: viewing the list returns to the summary.
        EXPECT_EQ(2u, count(screen(), text("packages_page_hdr"))) << c.what;
        if (c.less) {
            // The script joins its arguments with spaces. -Pm sets the text of the medium prompt,
            // which less shows because of -m.
            EXPECT_EQ("-m -C -PmUse arrow keys for navigation and 'q' to return to installer\n", got("less.args"));
        }
        if (!c.pagerFile) {
            EXPECT_EQ("(not run)", got("less.got"));
        }
    }
}

TEST_F(PackagesPageTest, TheSummaryAndItsActions)
{
    std::unique_ptr<DlgPackages> dialog = make(true);
    // A refused kernel shows the page again; X is no action; L goes back.
    type("n\nNo\nx\n\nl\n");
    EXPECT_EQ(Dialog::PREVIOUS, dialog->run());
    // Both fresh and kernel are offered and neither is installed, which makes 2 new packages and 0
    // upgrades.
    EXPECT_NE(std::string::npos,
              screen().find(text("packages_page_body1") + "2" + text("packages_page_body2") + "\n" +
                            text("packages_page_body3") + "0" + text("packages_page_body4") + "\n" +
                            text("packages_install_kernel") + "\n\n\n"))
        << screen();
    EXPECT_EQ(std::string::npos, screen().find(text("packages_page_body6")));
    // The page is shown at the start, after the refused kernel and after the refused x.
    EXPECT_EQ(3u, count(screen(), text("packages_page_hdr")));
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only")));
    // The same dialog can be run again, and the kernel question is put anew instead of remembering
    // the No.
    type("n\nYes\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
}

TEST_F(PackagesPageTest, TooLittleSpaceKeepsTheDiskSpacePage)
{
    TempDir dir;
    std::unique_ptr<DlgDiskSpace> tight(maker.makeDiskSpace(DiskSpaceRequirements{{dir.path(), UINT32_MAX}}));
    // N does not leave while the space is short, so the page appears a second time and p goes
    // back.
    type("n\np\n");
    EXPECT_EQ(Dialog::PREVIOUS, tight->run());
    EXPECT_EQ(2u, count(screen(), text("diskspace_page_hdr")));
    std::unique_ptr<DlgDiskSpace> roomy(maker.makeDiskSpace(DiskSpaceRequirements{{dir.path(), 1}}));
    type("\n");
    EXPECT_EQ(Dialog::NEXT, roomy->run());
}

}  // namespace

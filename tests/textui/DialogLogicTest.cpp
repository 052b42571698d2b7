// What the installation-type, package and disk-space dialogs work out
// before and beside their pages.
#include <gtest/gtest.h>

#include <memory>

#include "ConsoleFixture.h"
#include "components/InstTypesData.h"
#include "messages/Text.h"
#include "packages/RepositoryFixture.h"
#include "support/TempDir.h"
#include "textui/DlgDiskSpace.h"
#include "textui/DlgInstTypes.h"
#include "textui/DlgPackages.h"
#include "textui/TextDlgMaker.h"

namespace {

// The logic without a page of its own.
template <class D>
struct Pageless : D {
    using D::D;
    // Answers at once without reading or printing, so a test can construct the dialog directly and
    // look only at its counts and checks.
    int run() override { return Dialog::DONE; }
};

// The page numbers its lines straight through: products come first, then the types of the product
// being edited. With products a and b, 1 and 2 switch the product and 3 to 5 choose a type. With a
// single product there is no product list, and the types start at 1.
class InstTypesDialogTest : public ConsoleTest {
protected:
    // Two products with three types each; b's types are listed second.
    void twoProducts()
    {
        // The adding order matters, because the numbers typed in the tests depend on it: a before
        // b, and Full, Typical, Custom within each.
        for (const char* id : {"a", "b"})
            for (const char* type : {"Full", "Typical", "Custom"})
                data.add(id, std::string(id) + " name", InstallationType(type, std::string(type) + " set", 0));
    }
    std::unique_ptr<DlgInstTypes> make() { return std::unique_ptr<DlgInstTypes>(maker.makeInstTypes(&data)); }

    InstTypesData data;
    TextDlgMaker maker;
};

TEST_F(InstTypesDialogTest, NumbersSwitchTheProductOrChooseAType)
{
    twoProducts();
    std::unique_ptr<DlgInstTypes> dialog = make();
    // Before any input each product already has its first listed type chosen.
    const DlgInstTypes::choices_t start = {{"a", "Full"}, {"b", "Full"}};
    EXPECT_EQ(start, dialog->chosen);
    const struct Step {
        const char* typed;
        // One dialog runs all the steps, so each expected list builds on the step before. In the
        // second step 2 switches to b and 5 picks b's third type, Custom, while a keeps Typical
        // from the first step. In the last step 6, 0 and -3 lie outside 1 to 5 and change nothing.
        DlgInstTypes::choices_t chosen;
    } steps[] = {
        {"4\nn\n", {{"a", "Typical"}, {"b", "Full"}}},
        {"2\n5\nn\n", {{"a", "Typical"}, {"b", "Custom"}}},
        // Each run starts at the first product again.
        {"3\nn\n", {{"a", "Full"}, {"b", "Custom"}}},
        {"6\n0\n-3\nn\n", {{"a", "Full"}, {"b", "Custom"}}},
    };
    for (const Step& s : steps) {
        type(s.typed);
        EXPECT_EQ(Dialog::NEXT, dialog->run()) << s.typed;
        EXPECT_EQ(s.chosen, dialog->chosen) << s.typed;
    }
    // type() empties the screen, so this sees only the last step. A product's line names its
    // chosen type, and the mark shows which product is being edited.
    EXPECT_NE(std::string::npos,
              screen().find(" 1. (*) a name (Full installation)\n 2. ( ) b name (Custom installation)\n\n"));
    EXPECT_NE(std::string::npos, screen().find(" 3. (*) Full\n       Full set\n\n 4. ( ) Typical\n"));

    // L also leaves with NEXT, so customize is what tells it apart from a plain N. The empty line
    // after it checks that the flag is set anew by each run.
    type("l\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
    EXPECT_TRUE(dialog->customize);
    type("\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
    EXPECT_FALSE(dialog->customize);
    // The blank line after x is used up by the refusal. Read by the page itself it would mean
    // NEXT, as above, and p would never be reached.
    type("x\n\np\n");
    EXPECT_EQ(Dialog::PREVIOUS, dialog->run());
    EXPECT_EQ(1u, count(screen(), text("wizard_listed_only")));
    type("q\n");
    EXPECT_EQ(Dialog::QUIT, dialog->run());
}

TEST_F(InstTypesDialogTest, OneProductAndNone)
{
    data.add("a", "Tarvo", InstallationType("Full", "Everything", 1));
    data.add("a", "Tarvo", InstallationType("Custom", "Pick", 2));
    std::unique_ptr<DlgInstTypes> dialog = make();
    type("2\nn\n");
    EXPECT_EQ(Dialog::NEXT, dialog->run());
    EXPECT_EQ((DlgInstTypes::choices_t{{"a", "Custom"}}), dialog->chosen);
    EXPECT_NE(std::string::npos, screen().find("Tarvo\n" + std::string(79, '=')));
    EXPECT_NE(std::string::npos, screen().find(" 1. ( ) Full\n"));

    // With no products there is nothing to ask: run() goes on without reading or printing.
    InstTypesData none;
    std::unique_ptr<DlgInstTypes> empty(maker.makeInstTypes(&none));
    type("");
    EXPECT_EQ(Dialog::NEXT, empty->run());
    EXPECT_EQ("", screen());
    EXPECT_NE(std::string::npos, failure([&] { maker.makeInstTypes(nullptr); }).find("Try of use NULL pointer"));
}

TEST_F(InstTypesDialogTest, ChosenTypeAppendsAMissingProductOnce)
{
    twoProducts();
    std::unique_ptr<DlgInstTypes> dialog = make();
    // The reference leads into dialog->chosen, so writing through it stores the type. The second
    // call must find the entry added by the first, which the equal addresses and the size of 3 (a,
    // b and c) show.
    std::string& added = dialog->chosenType("c");
    EXPECT_EQ("", added);
    added = "Full";
    EXPECT_EQ(&added, &dialog->chosenType("c"));
    EXPECT_EQ(3u, dialog->chosen.size());
}

class PackagesDialogTest : public ConsoleTest {
protected:
    fixtures::RepoBuilder b;
    TextDlgMaker maker;
};

TEST_F(PackagesDialogTest, CountsNewUpgradedAndRemoved)
{
    b.installed("old", "1.0");
    b.installed("gone", "1.0");
    Package* fresh = b.offered("fresh", "1.0");
    Package* upgrade = b.offered("old", "2.0");
    // The package itself is not counted as new; what counts is the installed package that it
    // obsoletes.
    Package* remover = b.add("remove-gone", "1", "x86_64", Package::DUMMY).obsoletes("gone");
    // A remover that names nothing to remove counts by its name.
    Package* namesake = b.add("old", "0", "x86_64", Package::DUMMY);
    // A dummy that obsoletes nothing and shares no name with an installed package counts nowhere.
    Package* stray = b.add("stray", "0", "x86_64", Package::DUMMY);
    const struct Case {
        cpkgs_t packages;
        int added, upgraded, removed;
    } cases[] = {
        {{fresh, upgrade, remover}, 1, 1, 1},
        {{namesake}, 0, 1, 0},
        {{stray}, 0, 0, 0},
        {{}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The counts are read without calling run(), so they must be ready once the dialog is
        // constructed.
        std::unique_ptr<DlgPackages> dialog(new Pageless<DlgPackages>(&c.packages, &b.repo, false));
        EXPECT_EQ(c.added, dialog->newCount);
        EXPECT_EQ(c.upgraded, dialog->upgradeCount);
        EXPECT_EQ(c.removed, dialog->removeCount);
    }
}

TEST_F(PackagesDialogTest, ANewKernelNeedsTheWholeWord)
{
    // The list holds a kernel in both halves of the test. With the flag false confirmKernel()
    // still agrees silently, so the flag decides and not the list.
    const cpkgs_t packages = {b.offered("kernel", "5.10-1"), b.offered("tool", "1.0")};
    Pageless<DlgPackages> withoutKernel(&packages, &b.repo, false);
    type("");
    EXPECT_TRUE(withoutKernel.confirmKernel());
    EXPECT_EQ("", screen());

    Pageless<DlgPackages> withKernel(&packages, &b.repo, true);
    // A bare y is no answer and the question is put again; No then refuses.
    type("y\nNo\n");
    EXPECT_FALSE(withKernel.confirmKernel());
    EXPECT_NE(std::string::npos,
              screen().find(text("kernel_in_install_list") + "kernel-5.10-1.x86_64\n" +
                            text("kernel_update_question")));
    // Only the kernel packages are listed above the question, not everything to be installed.
    EXPECT_EQ(std::string::npos, screen().find("tool-"));
    type("Yes\n");
    EXPECT_TRUE(withKernel.confirmKernel());
}

TEST(DiskSpaceDialogTest, EnoughWhenEveryDirectoryFits)
{
    TempDir dir;
    // No requirements means that nothing can fail to fit.
    EXPECT_TRUE(Pageless<DlgDiskSpace>(DiskSpaceRequirements()).isEnoughSpace());
    EXPECT_TRUE(Pageless<DlgDiskSpace>(DiskSpaceRequirements{{dir.path(), 1}}).isEnoughSpace());
    // One directory that does not fit is enough for a false result, although the first still fits.
    // The test relies on / having less free space than the largest 32-bit amount.
    EXPECT_FALSE(Pageless<DlgDiskSpace>(DiskSpaceRequirements{{dir.path(), 1}, {"/", UINT32_MAX}}).isEnoughSpace());
}

}  // namespace

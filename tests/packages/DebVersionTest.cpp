/*
 * Checks version ordering and the choice of the newest package against fixed tables and against
 * dpkg. A version can be turned down in two places: the constructor throws, or compare writes a
 * reason to stderr and returns INCOMPARABLE. Tests that compare bad text therefore capture stderr,
 * and the dpkg test reads an order from the sign only after ruling that value out. newestPackage
 * uses the same ordering and lets list position settle ties.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <cstdlib>

#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/Package.h"

namespace {

// Reduces a compare result to -1, 0 or 1, so the table fixes the order but not the size of the
// difference.
int sign(int v)
{
    return v < 0 ? -1 : v > 0 ? 1 : 0;
}

} // namespace

TEST(DebVersionTest, OrdersLikeDpkg)
{
    // Digit runs compare as numbers: in 1.0010 against 1.009 the last runs are 10 and 9, so the
    // first version is newer.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"1.0~rc1", "1.0", -1},     // tilde before everything
        {"1.0~~", "1.0~", -1},      // ... even the end of the text
        {"1.0~", "1.0", -1},
        {"1.0", "1.0a", -1},        // a letter after the end
        {"1.0a", "1.0+", -1},       // letters before other characters
        {"1.0+", "1.0.", -1},
        {"1.01", "1.1", 0},         // leading zeros
        {"1.0010", "1.009", 1},
        {"1.10", "1.9", 1},
        {"10.0", "9.0", 1},
        {"1.0-10", "1.0-2", 1},     // revisions compare the same way
        {"1.0-1", "1.0", 1},
        {"1:0.1", "9.9", 1},        // the epoch wins
        {"0:1.0", "1.0", 0},        // epoch 0 is no epoch
        {"2:1.0", "10:0.1", -1},
        {"1.2-3-4", "1.2-4", 1},    // the revision is behind the last hyphen
        {"B", "a", -1},
        {"1.0", "1.0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        DebVersion a(c.a);
        DebVersion b(c.b);
        EXPECT_EQ(c.expected, sign(a.compare(b)));
        // Swapping the sides must flip the sign, which catches a rule applied to one side only.
        EXPECT_EQ(-c.expected, sign(b.compare(a)));
        EXPECT_EQ(c.expected < 0, a < b);
        EXPECT_EQ(c.expected == 0, a == b);
    }
}

TEST(DebVersionTest, ReportsVersionsThatCannotBeCompared)
{
    // Starts from a valid version and overwrites its fields, so compare meets text that the
    // constructor has not checked. The whole text goes into version, including anything that looks
    // like an epoch.
    auto withText = [](const std::string& text) {
        auto v = std::make_unique<DebVersion>("1");
        v->hasEpoch = false;
        v->version = text;
        v->release.clear();
        return v;
    };
    struct Case {
        std::string text;
        const char* reason;
    } cases[] = {
        {"1.0 beta", "version a has bad syntax: version string has embedded spaces\n"},
        {"x:1.0", "version a has bad syntax: epoch in version is not number\n"},
        {"2:", "version a has bad syntax: nothing after colon in version number\n"},
        {"<unknown>", "version a is noninformative\n"},
    };
    DebVersion good("1.0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto bad = withText(c.text);
        testing::internal::CaptureStderr();
        int result = bad->compare(good);
        EXPECT_EQ(c.reason, testing::internal::GetCapturedStderr());
        EXPECT_EQ(DebVersion::INCOMPARABLE, result);

        // The message names the side at fault: a is the object compare is called on, b its
        // argument. The 9 is the length of "version a".
        std::string forB = c.reason;
        forB.replace(forB.find("version a"), 9, "version b");
        testing::internal::CaptureStderr();
        result = good.compare(*bad);
        EXPECT_EQ(forB, testing::internal::GetCapturedStderr());
        EXPECT_EQ(DebVersion::INCOMPARABLE, result);
    }
    // Trailing blanks are not embedded ones.
    auto trailing = withText("1.0  ");
    EXPECT_NE(DebVersion::INCOMPARABLE, trailing->compare(good));
}

// The Debian package tool itself is the judge: what it refuses as bad syntax
// cannot be made or compared here either, and what it accepts orders alike.
TEST(DebVersionTest, RefusesAndOrdersWhatDpkgDoes)
{
    // dpkg exits with 0 when the relation holds, 1 when it does not and 2 on an error such as bad
    // syntax. A command that did not exit normally gives -1, which matches none of these.
    auto dpkg = [](const std::string& a, const char* relation, const std::string& b) {
        std::string command = "dpkg --compare-versions " + shellQuote(a) + " " + relation + " " +
                              shellQuote(b) + " 2>/dev/null";
        int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // Several epochs sit around the 32-bit limits: 2147483647 is the largest signed value, and
    // 4294967297 cut to 32 bits would pass as epoch 1.
    const char* texts[] = {
        "1.0", "1:1.0", "4294967296:1.0", "4294967297:0.1", "2147483647:1.0", "2147483648:1.0",
        "99999999999999999999:1", "abc:1.0", ":1.0", "1.5:2", "1:", "1.0--", "1.0-1-",
        "0:1.0-1", "1.0~rc1-2", "2:1.0:3", "1.0-a:b",
    };
    DebVersion reference("1.0");
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        bool refused = dpkg(text, "eq", "1.0") == 2;
        // Stays null when the constructor throws, which counts as a refusal just like INCOMPARABLE
        // from compare.
        std::unique_ptr<DebVersion> v;
        try {
            v.reset(new DebVersion(text));
        } catch (const error&) {
        }
        testing::internal::CaptureStderr();
        int result = v ? v->compare(reference) : DebVersion::INCOMPARABLE;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused, !v || result == DebVersion::INCOMPARABLE);
        // Without two comparable versions the result has no order to check.
        if (refused || !v)
            continue;
        // Checking both directions also covers equality: when dpkg denies lt and gt, the result
        // must be 0.
        EXPECT_EQ(dpkg(text, "lt", "1.0") == 0, result < 0);
        EXPECT_EQ(dpkg(text, "gt", "1.0") == 0, result > 0);
    }
}

TEST(DebVersionTest, PartComparisonsAreRefused)
{
    DebVersion a("1.0-1");
    DebVersion b("1.0-2");
    const std::string text = Messages().getMessage("err_no_debpartver");
    // Each part comparison must throw, even compareEpoch on two versions that both lack an epoch.
    auto expectRefused = [&](const std::function<void()>& call) {
        try {
            call();
            ADD_FAILURE() << "part comparison accepted";
        } catch (const error& e) {
            EXPECT_EQ(3, e.e_class);
            EXPECT_NE(std::string::npos, e.getText().find(text));
        }
    };
    expectRefused([&] { a.compareEpoch(b); });
    expectRefused([&] { a.compareVersion(b); });
    expectRefused([&] { a.compareRelease(b); });
    expectRefused([&] { a.compareSegments("1", "2"); });
}

TEST(NewestPackageTest, LinearScanKeepsTheEarliestOfEqualOrIncomparableVersions)
{
    // Keeps the packages alive while the lists hold bare pointers. Growing this vector moves the
    // unique_ptrs, not the packages, so earlier pointers stay valid.
    std::vector<std::unique_ptr<Package>> owned;
    auto rpm = [&](const char* version) {
        owned.emplace_back(new Package("foo", version));
        return owned.back().get();
    };
    auto deb = [&](const char* version) {
        owned.emplace_back(new DebPackage("foo", new DebVersion(version)));
        return owned.back().get();
    };

    EXPECT_EQ(nullptr, newestPackage(cpkgs_t()));

    const Package* first2 = nullptr;
    // The expected result is a pointer, so the second 2.0 would fail the test although its version
    // is the same. Braced initialisers run left to right, but first2 is read only after the list
    // is complete.
    cpkgs_t list = {rpm("1.0"), first2 = rpm("2.0"), rpm("2.0"), rpm("1.5"), rpm("02.0")};
    EXPECT_EQ(first2, newestPackage(list));

    // "2." and "2.." are equal: the earlier one stays.
    const Package* dot = rpm("2.");
    const Package* dots = rpm("2..");
    EXPECT_EQ(dot, newestPackage({dot, dots}));
    EXPECT_EQ(dots, newestPackage({dots, dot}));

    const Package* tilde = deb("1.0~rc1");
    const Package* release = deb("1.0");
    // Both orders are tried because here the version must decide, not the position.
    EXPECT_EQ(release, newestPackage({tilde, release}));
    EXPECT_EQ(release, newestPackage({release, tilde}));
}

/*
 * Checks how version texts are parsed, compared and shared. Tables fix the expected result for
 * chosen texts, including those that must be rejected, and a run over random texts checks that the
 * comparison is a consistent order. Further tests cover setting a release, copying, and operators
 * that follow an overridden comparison. The last one makes different texts share one hash and
 * expects them to stay separate versions.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/SharedVersions.h"
#include "packages/Version.h"

namespace {

// The tables fix only the direction of a comparison, so its result is reduced to -1, 0 or 1 first.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct Ordering {
    const char* left;
    const char* right;
    int expected;  // sign of left.compare(right)
};

TEST(VersionTest, ComparisonTable)
{
    // Digits compare as numbers, so 1.10 is newer than 1.9 and 1.01 equals 1.1, and a number is
    // newer than letters. An epoch, even 0, is newer than none. The tilde has no special rank:
    // 1.0~rc1 has more segments than 1.0 and so is newer. The 20-digit numbers lie beyond the
    // signed 64-bit range and differ by one, which must still decide before the last segment does.
    const Ordering cases[] = {
        {"1.10", "1.9", 1},
        {"10", "9", 1},
        {"1.01", "1.1", 0},
        {"1.1", "1.a", 1},
        {"1.a", "1.1", -1},
        {"1.0a", "1.0", 1},
        {"1.0", "1.0a", -1},
        // Trailing separators: the side with more segments is newer.
        {"2.a", "2.", 1},
        {"1.", "1.x", -1},
        {"1.", "1..", 0},
        {"=", "a", -1},
        {"1.0.", "1.0_", 0},
        {"1.0.", "1.0", 1},
        {"1.0~rc1", "1.0", 1},
        {"Abc", "abc", -1},
        {"1:1.0", "5.0", 1},
        {"0:1.0", "1.0", 1},
        {"10:1", "9:1", 1},
        {"1.0-10", "1.0-2", 1},
        {"1.0-1", "1.0", 1},
        {"12345678901234567890.1", "12345678901234567889.9", 1},
        {"1.0", "1.0", 0},
        {"2:1.0-3", "2:1.0-3", 0},
    };
    for (const Ordering& c : cases) {
        Version l(c.left), r(c.right);
        EXPECT_EQ(c.expected, sign(l.compare(r))) << c.left << " vs " << c.right;
        EXPECT_EQ(c.expected < 0, l < r) << c.left << " < " << c.right;
        EXPECT_EQ(c.expected > 0, l > r) << c.left << " > " << c.right;
        // Equality follows the comparison and not the text, so 1.0. and 1.0_ are equal.
        EXPECT_EQ(c.expected == 0, l == r) << c.left << " == " << c.right;
    }
}

// Random versions over a small alphabet meet every kind of segment boundary:
// the order must be antisymmetric and transitive, or a resolver that asks
// "newer?" both ways gets two answers.
TEST(VersionTest, OrderIsAntisymmetricAndTransitive)
{
    const char alphabet[] = "019aZx._~";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20151016);
    auto text = [&] {
        std::string s;
        // Counting down to 0 inclusive gives 1 to 6 characters, never an empty text.
        for (int n = random() % 6; n >= 0; --n)
            s += alphabet[random() % (sizeof alphabet - 1)];
        return s;
    };
    const Version v("0");
    auto cmp = [&](const std::string& a, const std::string& b) {
        return sign(v.compareSegments(a.c_str(), b.c_str()));
    };
    for (int i = 0; i < 20000; ++i) {
        std::string a = text(), b = text(), c = text();
        ASSERT_EQ(cmp(a, b), -cmp(b, a)) << "'" << a << "' '" << b << "'";
        // Only triples already in order say something about transitivity. If both steps are equal,
        // the ends must be equal too, not merely in order.
        if (cmp(a, b) <= 0 && cmp(b, c) <= 0) {
            ASSERT_LE(cmp(a, c), 0) << "'" << a << "' '" << b << "' '" << c << "'";
            if (cmp(a, b) == 0 && cmp(b, c) == 0) {
                ASSERT_EQ(0, cmp(a, c)) << "'" << a << "' '" << b << "' '" << c << "'";
            }
        }
    }
}

struct Parsed {
    const char* text;
    bool hasEpoch;
    unsigned epoch;
    const char* version;
    const char* release;
    int parseResult;
    const char* printed;
};

TEST(VersionTest, ParsingTable)
{
    // The first colon ends the epoch and the first hyphen starts the release, so 1.0-1-2 has the
    // release 1-2 and 1:2:3 the version 2:3. A hyphen with nothing after it makes parse return -1
    // and is not printed. Leading zeros of an epoch are lost: 007:1 prints as 7:1.
    const Parsed cases[] = {
        {"2:1.0.4-3.el5", true, 2, "1.0.4", "3.el5", 0, "2:1.0.4-3.el5"},
        {"1.0-1-2", false, 0, "1.0", "1-2", 0, "1.0-1-2"},
        {"1:2:3", true, 1, "2:3", "", 0, "1:2:3"},
        {"1.0-", false, 0, "1.0", "", -1, "1.0"},
        {"007:1", true, 7, "1", "", 0, "7:1"},
        // An epoch beyond 32 bits is no epoch: the whole text is the version.
        {"99999999999:1", false, 0, "99999999999:1", "", 0, "99999999999:1"},
        {"4294967295:1", false, 0, "4294967295:1", "", 0, "4294967295:1"},
        {"2147483647:1", true, 2147483647u, "1", "", 0, "2147483647:1"},
    };
    for (const Parsed& c : cases) {
        Version v(c.text);
        EXPECT_EQ(c.hasEpoch, v.hasEpoch) << c.text;
        if (c.hasEpoch) {
            EXPECT_EQ(c.epoch, v.epoch) << c.text;
        }
        EXPECT_EQ(c.version, v.version) << c.text;
        EXPECT_EQ(c.release, v.release) << c.text;
        EXPECT_EQ(c.printed, v.toString()) << c.text;
        // The constructor has no return value, so parse is called again on another object to see
        // its result, with the release emptied first.
        Version again("0");
        again.release.clear();
        EXPECT_EQ(c.parseResult, again.parse(c.text)) << c.text;
    }
    // This form keeps the epoch and leaves out the release.
    EXPECT_EQ("2:1.0.4", Version("2:1.0.4-3.el5").getVersionString());
}

TEST(VersionTest, MalformedVersionsAreRejected)
{
    const std::string empty = Messages().getMessage("err_empty_version");
    auto badEpoch = [](const char* part) {
        return formatText("err_bad_version_epoch", {part});
    };
    // A version may not be empty, even with an epoch or a release around it, and text before a
    // colon must be digits only: a sign, a space or a letter is an error. For :1.0-1 the message
    // quotes :1.0, so the release is already split off when the epoch is checked.
    const struct {
        const char* text;
        std::string message;
    } cases[] = {
        {"", empty},
        {"-1.0", empty},
        {"1:", empty},
        {"1:-2", empty},
        {"abc:1.0", badEpoch("abc:1.0")},
        {"1.5:2", badEpoch("1.5:2")},
        {":1.0-1", badEpoch(":1.0")},
        {" 1:1.0", badEpoch(" 1:1.0")},
        {"+1:1.0", badEpoch("+1:1.0")},
        {"1x:1.0", badEpoch("1x:1.0")},
    };
    for (const auto& c : cases) {
        try {
            Version v(c.text);
            ADD_FAILURE() << "accepted '" << c.text << "' as " << v;
        } catch (error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class) << c.text;
            EXPECT_EQ(3, e.supp) << c.text;
            EXPECT_EQ(c.message + "\n", e.getText()) << c.text;
        }
    }
}

TEST(VersionTest, SetReleaseAndCopy)
{
    Version v("1.0");
    // An empty release and a null one are both refused with -1 and leave the release as it was.
    EXPECT_EQ(-1, v.setRelease(""));
    EXPECT_EQ(-1, v.setRelease(nullptr));
    EXPECT_EQ("", v.release);
    EXPECT_EQ(0, v.setRelease("7"));
    Version copy(v);
    EXPECT_EQ("1.0-7", copy.toString());
    EXPECT_TRUE(copy == v);
}

// A derived ordering replaces compare and the operators follow it.
class Reversed : public Version {
public:
    explicit Reversed(const std::string& t) : Version(t) {}
    int compare(const Version& other) const override { return -Version::compare(other); }
};

TEST(VersionTest, OperatorsUseTheVirtualComparison)
{
    Reversed a("2.0");
    Version b("1.0");
    // Version::compare gives a positive result for 2.0 against 1.0; the override on the left
    // operand negates it, so a counts as older.
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(a > b);
}

// The shared versions' slots keep a text's hash but not its length:
// version texts of one hash that begin alike are still other versions.
TEST(VersionTest, SharedVersionsOfOneHashThatArePrefixesOfEachOther)
{
    SharedVersions& versions = SharedVersions::instance();
    // The caller supplies the hash, so one value can be given for all texts to make them collide.
    const uint32_t shared = 0x5678u;
    // The order covers both directions: 1.0 is a prefix of the earlier 1.0-1, and 1.0-10 extends
    // it.
    const std::string texts[] = {"1.0-1", "1.0", "1.0-10", "1", "1.0-2"};
    std::vector<uint32_t> refs;
    for (const std::string& text : texts)
        refs.push_back(versions.get(text.data(), text.size(), shared));
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_EQ(texts[i], versions.at(refs[i])->toString()) << texts[i];
        // Asking again with the same text must find the first entry and not make a second one.
        EXPECT_EQ(refs[i], versions.get(texts[i].data(), texts[i].size(), shared)) << texts[i];
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(refs[j], refs[i]) << texts[j] << " and " << texts[i];
    }
}

} // namespace

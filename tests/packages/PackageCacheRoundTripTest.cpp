// Writes a few hundred generated records (every tag, long lines, odd white
// space, "(none)", comments, sub-lines in any order) and checks every field
// of every package read back against what was written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "packages/DebPackage.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"
#include "PackageFixtures.h"

namespace {

// The parts a version must read back as. hasEpoch is kept apart from epoch because an epoch of 0
// that was written down still has to read as present.
struct VersionModel {
    bool hasEpoch = false;
    uint32_t epoch = 0;
    std::string version;
    std::string release;

    // Joins the parts the way the records write them: epoch 1, version 2.0 and release 3 give
    // "1:2.0-3", and without epoch and release just "2.0". An epoch of 0 that is present still
    // prints as "0:".
    std::string text() const
    {
        return (hasEpoch ? std::to_string(epoch) + ":" : "") + version + (release.empty() ? "" : "-" + release);
    }
};

// One dependency as written, and what it must read as.
struct DepModel {
    std::string line;         // the value written behind the tag
    std::vector<std::string> subLines;
    bool file = false;
    std::string name;         // logical name, or directory + base name
    // Values 1 to 5 also index the relations table in logical(), so that table has to keep the
    // order of the DependencyLogical constants.
    int relation = DependencyLogical::REL_NONE;
    // Compared only when relation is not REL_NONE; otherwise the dependency read must have no
    // version at all.
    VersionModel version;
    int32_t mode = 0;
    std::string digestText;   // getDigestText(): 32 hex digits or the link target
};

// The record's text together with the values expected from it. The defaults are what the reader
// has to deliver when a tag is left out: zero times, size 0 and a digest of 32 zeros.
struct PackageModel {
    std::string text;         // the record
    int lines = 0;
    bool deb = false;
    std::string name, fileName, arch;
    VersionModel version;
    int32_t installTime = 0, size = 0;
    uint32_t buildTime = 0;
    std::string md5 = std::string(32, '0');
    std::vector<DepModel> requires, provides, conflicts, obsoletes;
};

// Draws everything from one random sequence, so an added or removed pick() changes all that is
// generated after it. The same seed repeats the same list with the same standard library; how
// std::shuffle uses the numbers is up to the library.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    // Collects the tags that may occur once, writes them shuffled, then adds the dependency lists
    // and the closing X. The single tags have to come first, because the reader refuses one that
    // follows a list.
    PackageModel record(int index)
    {
        PackageModel p;
        p.deb = pick(3) == 0;
        // Records 5, 102, 199, 296 and 393 of the 400 get no name, and those with a remainder of 7
        // by 53 get one of 2500 characters. The index at the end keeps the other names distinct.
        p.name = index % 97 == 5 ? "" : word(index % 53 == 7 ? 2500 : 4 + pick(20)) + "-" + std::to_string(index);
        p.version = version(false);
        p.arch = pick(4) == 0 ? "" : p.deb ? "amd64" : "x86_64";

        std::vector<std::string> singles;
        if (!p.name.empty())
            singles.push_back("N:" + blanks() + p.name);
        // An absent epoch as the RPM query prints it.
        singles.push_back(p.version.hasEpoch ? "E:" + std::to_string(p.version.epoch) : "E:(none)");
        singles.push_back("V:" + p.version.version);
        // A missing release is either left out or written as an empty "L:", and both must read as
        // no release.
        if (!p.version.release.empty())
            singles.push_back("L:" + p.version.release);
        else if (pick(2))
            singles.push_back("L:");
        if (!p.arch.empty())
            singles.push_back("A:" + p.arch);
        // The name the reader gives a package without an N line.
        const std::string shownName = p.name.empty() ? "nameless" : p.name;
        // Without an F line the reader makes up a file name ending in .rpm, so the package has to
        // be an RPM even where deb was drawn. The architecture stays as drawn, which gives RPM
        // packages with "A:amd64" too.
        if (pick(5) == 0) {
            p.fileName = "dummy_filename_" + shownName + "-" + p.version.text() + ".rpm";
            p.deb = false;
        } else {
            p.fileName = shownName + "_" + p.version.text() + (p.deb ? "_amd64.deb" : ".x86_64.rpm");
            singles.push_back("F:" + p.fileName);
        }
        // The ranges of the times and the size stay below 2147483647, the largest int32_t, so
        // nothing wraps on the way into the model.
        if (pick(2)) {
            p.installTime = 1600000000 + pick(100000000);
            singles.push_back("f:" + std::to_string(p.installTime));
        }
        if (pick(2)) {
            p.buildTime = 1500000000u + static_cast<uint32_t>(pick(100000000));
            singles.push_back("B:" + std::to_string(p.buildTime));
        }
        if (pick(2)) {
            p.size = pick(2000000000);
            singles.push_back("s:" + std::to_string(p.size));
        }
        if (pick(2)) {
            p.md5 = hex(32);
            singles.push_back("M:" + p.md5);
        }
        // Written but not kept in the model: the package's source must stay null whether or not
        // the line is there.
        if (pick(3) == 0)
            singles.push_back("S:" + word(10));
        // Single tags may come in any order, for example the release before the version. The extra
        // empty "L:" goes in after the shuffle, at the front, so that it precedes the filled one.
        std::shuffle(singles.begin(), singles.end(), rng);
        // An empty value may be given again.
        if (pick(6) == 0 && !p.version.release.empty())
            singles.insert(singles.begin(), "L:");

        for (const std::string& s : singles)
            line(p, s);
        if (pick(3) == 0)
            line(p, "# " + word(30));
        list(p, 'R', p.requires, 6);
        list(p, 'P', p.provides, 8);
        list(p, 'C', p.conflicts, 2);
        list(p, 'O', p.obsoletes, 2);
        // X closes the record, and text behind it must change nothing.
        line(p, pick(2) ? "X:" : "X:  " + word(5));
        return p;
    }

private:
    std::mt19937 rng;

    // Gives 0 to n - 1; n must be positive, since 0 would divide by zero.
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    // Starts with a letter and contains no blank, colon, slash, dash or parenthesis, so a random
    // word can't be taken for a tag, a relation, a path or "(none)". The result has at least one
    // character.
    std::string word(size_t length)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789+._";
        std::string w(1, letters[pick(26)]);
        // sizeof also counts the terminating NUL, so the 1 taken off keeps it from being drawn.
        while (w.size() < length)
            w += letters[pick(sizeof letters - 1)];
        return w;
    }

    std::string hex(size_t length)
    {
        std::string h;
        while (h.size() < length)
            h += "0123456789abcdef"[pick(16)];
        return h;
    }

    // White space between the colon and the value, which must not become part of the value.
    std::string blanks()
    {
        static const char* const kinds[] = {"", "", " ", "\t", "  \t "};
        return kinds[pick(5)];
    }

    // The version part never holds a dash, so the first dash in text() is where the release
    // starts. A long version gets a further 301 characters.
    VersionModel version(bool longOne)
    {
        VersionModel v;
        v.hasEpoch = pick(4) == 0;
        v.epoch = v.hasEpoch ? static_cast<uint32_t>(pick(40)) : 0;
        v.version = std::to_string(pick(20)) + "." + std::to_string(pick(300));
        if (pick(3) == 0)
            v.version += "~rc" + std::to_string(pick(9));
        if (pick(4) == 0)
            v.version += "+dfsg." + std::to_string(pick(9));
        if (longOne)
            v.version += "." + word(300);
        if (pick(3))
            v.release = std::to_string(pick(40)) + (pick(2) ? ".el8" : "");
        return v;
    }

    // A line with white space around it, which the reader cuts off.
    void line(PackageModel& p, const std::string& text, bool indent = true)
    {
        static const char* const before[] = {"", "", "", " ", "\t", "  "};
        static const char* const after[] = {"", "", "", " ", "\t", " \r", "\t \v"};
        // Sub-lines are written without indent: behind a provide, the reader takes "m:" and "5:"
        // as its sub-lines only when they start in the first column. White space at their end is
        // still allowed.
        p.text += (indent ? before[pick(6)] : "") + text + after[pick(7)] + "\n";
        ++p.lines;
    }

    // Makes a dependency on a name, with a relation and version in two of three cases. The name
    // keeps its plain text even when "(none)" is put into the line: "foo(none) >= 1" must read as
    // foo.
    DepModel logical(bool allowVersion)
    {
        static const char* const relations[] = {nullptr, "=", "<", "<=", ">=", ">"};
        DepModel d;
        d.name = word(pick(40) == 0 ? 1500 : 3 + pick(25));
        // Parentheses that belong to the name must survive the removal of "(none)".
        if (pick(5) == 0)
            d.name += "(" + word(5) + ")(64bit)";
        if (allowVersion && pick(3)) {
            // Starts at 1, so the null entry at index 0 of the table is never appended to the
            // line.
            d.relation = 1 + pick(5);
            d.version = version(pick(30) == 0);
            const char* const gaps[] = {" ", " ", "  ", "   "};
            d.line = d.name + gaps[pick(4)] + relations[d.relation] + gaps[pick(4)] + d.version.text();
        } else {
            d.line = d.name;
        }
        // "(none)" vanishes wherever it stands.
        if (pick(25) == 0)
            d.line.insert(pick(2) ? d.name.size() : 0, "(none)");
        return d;
    }

    // Makes a dependency on a path. Only provides get sub-lines with mode and digest; a required
    // file must read as mode 0 with an empty digest text.
    DepModel file(bool provide)
    {
        DepModel d;
        d.file = true;
        std::string dir = "/usr/" + word(3 + pick(8)) + "/";
        // One directory in thirty is very long, and one in ten of those gets a part of 70000
        // characters, more than a 16-bit length can count.
        if (pick(30) == 0)
            dir += word(pick(10) == 0 ? 70000 : 3000) + "/";
        d.name = dir + word(3 + pick(15));
        d.line = d.name;
        if (!provide)
            return d;
        // For the link the digest line comes before the mode, so its target has to be kept as text
        // until the mode is known. In the last case there is no digest line, and the digest text
        // must be empty.
        switch (pick(4)) {
        case 0: // regular file, digest of 32 or 64 digits (the first 32 count)
            d.mode = 33188;
            d.digestText = hex(32);
            d.subLines = {"m:" + std::to_string(d.mode), "5:" + d.digestText + (pick(2) ? hex(32) : "")};
            break;
        case 1: // directory
            d.mode = 16877;
            d.subLines = {"m:" + std::to_string(d.mode), "5:"};
            break;
        case 2: // symbolic link
            d.mode = 41471;
            d.digestText = "../" + word(10);
            d.subLines = {"5:" + d.digestText, "m:" + std::to_string(d.mode)};
            break;
        default: // a mode given twice: the last wins
            d.mode = 33261;
            d.subLines = {"m:1", "m:" + std::to_string(d.mode)};
            break;
        }
        return d;
    }

    // Writes up to the given number of entries. A third of the provides and an eighth of the
    // requires are paths; conflicts and obsoletes are names only.
    void list(PackageModel& p, char tag, std::vector<DepModel>& into, int most)
    {
        int n = pick(most + 1);
        for (int i = 0; i < n; ++i) {
            DepModel d = tag == 'P' && pick(3) == 0 ? file(true) : tag == 'R' && pick(8) == 0 ? file(false)
                                                                                                : logical(true);
            // The sub-lines must follow their provide directly. A comment or another entry in
            // between would end them, so the extra lines are written only after this group.
            line(p, std::string(1, tag) + ":" + blanks() + d.line);
            for (const std::string& s : d.subLines)
                line(p, s, false);
            // Lines the reader drops are not added here, though line() counts them; expectList()
            // compares by position and would notice one that slipped through.
            into.push_back(d);
            // Dropped by the reader: empty values and rpm's own features.
            if (pick(10) == 0)
                line(p, std::string(1, tag) + ":" + (pick(2) ? "  " : ""));
            if (tag == 'R' && pick(10) == 0)
                line(p, "R:rpmlib(PayloadIsXz) <= 5.2-1");
            if (pick(20) == 0)
                line(p, "#" + word(8));
        }
    }
};

// A failed ASSERT returns from this helper only, so the test itself asks HasFatalFailure() before
// it goes on.
void expectVersion(const VersionModel& expected, const Version* v, const std::string& what)
{
    ASSERT_NE(nullptr, v) << what;
    EXPECT_EQ(expected.hasEpoch, v->hasEpoch) << what;
    EXPECT_EQ(expected.epoch, v->epoch) << what;
    EXPECT_EQ(expected.version, v->version) << what;
    EXPECT_EQ(expected.release, v->release) << what;
}

void expectList(const std::vector<DepModel>& expected, const dependencies_t& read, const Package* owner,
                const std::string& what)
{
    // Equal sizes come first, as the loop indexes both lists by the same position.
    ASSERT_EQ(expected.size(), read.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        const DepModel& m = expected[i];
        // Cut to 80 characters because a line can hold a path of more than 70000.
        const std::string at = what + " #" + std::to_string(i) + " " + m.line.substr(0, 80);
        ASSERT_TRUE(read[i]) << at;
        // Reading ties each dependency to its package but must not resolve anything yet.
        EXPECT_EQ(owner, read[i]->owner) << at;
        EXPECT_TRUE(read[i]->resolvers().empty()) << at;
        EXPECT_EQ(m.name, read[i]->getName()) << at;
        if (m.file) {
            const DependencyFile* f = read[i]->asFile();
            ASSERT_NE(nullptr, f) << at;
            EXPECT_EQ(m.mode, f->mode) << at;
            EXPECT_EQ(m.digestText, f->getDigestText()) << at;
            // The directory keeps its last slash: "/usr/abc/def" gives "/usr/abc/".
            EXPECT_EQ(m.name.substr(0, m.name.rfind('/') + 1), f->directory()) << at;
        } else {
            const DependencyLogical* l = read[i]->asLogical();
            ASSERT_NE(nullptr, l) << at;
            EXPECT_EQ(m.relation, l->relation) << at;
            if (m.relation == DependencyLogical::REL_NONE)
                EXPECT_EQ(nullptr, l->version()) << at;
            else
                expectVersion(m.version, l->version(), at);
        }
    }
}

class PackageCacheRoundTripTest : public testing::Test {
protected:
    void SetUp() override { Log::stderr_level = -1; }
};

} // namespace

TEST_F(PackageCacheRoundTripTest, EveryFieldOfEveryRecordReadsBack)
{
    // The fixed seed makes a failure repeatable, and "record 17" names the same record on the next
    // run.
    Generator generate(20240611);
    std::vector<PackageModel> models;
    std::string text;
    int lines = 0;
    for (int i = 0; i < 400; ++i) {
        models.push_back(generate.record(i));
        text += models.back().text;
        lines += models.back().lines;
        // White space between records is the caller's to skip.
        text += i % 3 ? "\n" : "\n \t\n";
    }
    fixtures::TextFile file(text);

    int counter = 0;
    for (size_t i = 0; i < models.size(); ++i) {
        const PackageModel& m = models[i];
        const std::string what = "record " + std::to_string(i);
        // An int, because EOF has to stay distinct from every character.
        int c;
        while ((c = std::getc(file.get())) != EOF && std::isspace(c))
            ;
        ASSERT_NE(EOF, c) << what;
        // The character that ended the skipping is the first of the record, so it goes back before
        // the reader starts.
        std::ungetc(c, file.get());
        std::unique_ptr<Package> p(Package::createFromCache(file.get(), &counter));

        // Together with the next check this demands exactly one of the two types.
        EXPECT_EQ(m.deb, dynamic_cast<DebPackage*>(p.get()) != nullptr) << what;
        EXPECT_EQ(!m.deb, dynamic_cast<RPMPackage*>(p.get()) != nullptr) << what;
        EXPECT_EQ(m.name.empty() ? "nameless" : m.name, p->name) << what;
        expectVersion(m.version, p->version, what);
        EXPECT_EQ(m.arch.empty() ? "all" : m.arch, p->arch) << what;
        EXPECT_EQ(m.fileName, p->storedFileName()) << what;
        EXPECT_EQ(m.installTime, p->installTime) << what;
        EXPECT_EQ(m.buildTime, p->buildTime) << what;
        EXPECT_EQ(m.size, p->size) << what;
        EXPECT_EQ(m.md5, p->md5.toHex()) << what;
        EXPECT_EQ(Package::PLAIN, p->type) << what;
        EXPECT_EQ(nullptr, p->source) << what;
        EXPECT_TRUE(std::as_const(*p).getProperties().empty()) << what;
        expectList(m.requires, p->requires, p.get(), what + " requires");
        expectList(m.provides, p->provides, p.get(), what + " provides");
        expectList(m.conflicts, p->conflicts, p.get(), what + " conflicts");
        expectList(m.obsoletes, p->obsoletes, p.get(), what + " obsoletes");
        // Stops at the first record that fails an ASSERT in a helper; the later records would
        // mostly repeat the noise.
        if (HasFatalFailure())
            return;
    }
    // Comments, dropped entries and sub-lines count as lines, but the white space skipped between
    // records does not.
    EXPECT_EQ(lines, counter);
    int c;
    while ((c = std::getc(file.get())) != EOF && std::isspace(c))
        ;
    EXPECT_EQ(EOF, c) << "the last record ends the file";
}

TEST_F(PackageCacheRoundTripTest, ReadPackagesMatchTheirOwnText)
{
    // Names, versions and dependencies print back to the text they came
    // from, and equal names share one interned copy across packages.
    fixtures::TextFile file("F:a_1:2.0~rc1-3_amd64.deb\nN:a\nV:1:2.0~rc1-3\nA:amd64\n"
                            "R:libc6 >= 2.36\nR:b\nP:a = 1:2.0~rc1-3\nC:c << 1\nX:\n"
                            "N:b\nV:2.0\nL:1.el8\nR:libc6  >=   2.36\nP:a\nX:\n");
    int counter = 0;
    std::unique_ptr<Package> a(Package::createFromCache(file.get(), &counter));
    std::unique_ptr<Package> b(Package::createFromCache(file.get(), &counter));
    std::ostringstream out;
    // The second package wrote its requirement with extra blanks, yet it must print with single
    // ones.
    out << *a << ' ' << *a->requires[0] << ' ' << *a->provides[0] << ' ' << *b << ' ' << *b->requires[0];
    EXPECT_EQ("a-1:2.0~rc1-3.amd64 libc6 >= 2.36 a = 1:2.0~rc1-3 b-2.0-1.el8.all libc6 >= 2.36", out.str());
    EXPECT_EQ(a->requires[0]->getName(), b->requires[0]->getName());
    // Compares the interned copies themselves, where the check before compared the letters.
    EXPECT_EQ(static_cast<DependencyLogical*>(a->requires[0].get())->name(),
              static_cast<DependencyLogical*>(b->requires[0].get())->name());
    EXPECT_EQ(a->name, static_cast<DependencyLogical*>(b->provides[0].get())->name());
    EXPECT_TRUE(a->requires[0]->equals(b->requires[0]));
    // A provide without a version matches one of the same name that has a version.
    EXPECT_TRUE(b->provides[0]->matches(a->provides[0]));
    // A relation of two characters is read by its first one: "<<" is "<=".
    EXPECT_EQ(DependencyLogical::REL_LE, static_cast<DependencyLogical*>(a->conflicts[0].get())->relation);
}

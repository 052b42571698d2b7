/*
 * Feeds small package lists to Package::createFromCache and PackageCacheReader and checks the
 * packages, errors, line counts and log lines that come out. Packages are flattened to text by
 * describe(), so a whole list can be compared as one string. readEach() reads record by record and
 * sets the standard that readList() has to meet for different block sizes. One table of records
 * serves both the exact checks and the building of longer lists. Further tests cover interrupted
 * pipes, the order of pooled texts, readers abandoned early and memory use. The fixture sends the
 * log to a fresh file, which some tests read back.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Text.h"
#include "packages/DebPackage.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"
#include "packages/PackageCacheReader.h"
#include "packages/RequirementTable.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"
#include "support/TempDir.h"
#include "PackageFixtures.h"

namespace {

// Exactly 32 hex digits, the length a digest needs; written twice it gives the 64-digit form.
const std::string MD5 = "0123456789abcdef0123456789abcdef";

// The head of an error text, to which the cause is appended. context(2, "X:") gives "Error in
// Package::createFromCache: input line  2: X:" and a line end; the two blanks before the number
// are part of the text compared.
std::string context(int line, const std::string& text)
{
    return "Error in Package::createFromCache: input line  " + std::to_string(line) + ": " + text + "\n";
}

// Appends the entries as tag and text, with mode and digest in braces for a path: "P:/f{33188,}"
// is a path with a mode and no digest. The braces show a sub-line that was lost or went to the
// wrong provide.
void describeList(std::ostringstream& out, const char* tag, const dependencies_t& list)
{
    for (const dependency_ptr& d : list) {
        out << ' ' << tag << ':' << *d;
        if (auto* f = d->asFile())
            out << '{' << f->mode << ',' << f->getDigestText() << '}';
    }
}

// What a test needs to see of a package read from the cache, on one line.
std::string describe(const Package& p)
{
    // Entries appear grouped by requires, provides, conflicts and obsoletes, not in the order of
    // the record, so a require written after a provide is still shown before it.
    std::ostringstream out;
    out << (dynamic_cast<const RPMPackage*>(&p) ? "rpm " : dynamic_cast<const DebPackage*>(&p) ? "deb " : "? ")
        << p << " file=" << p.storedFileName();
    // A digest of zeros counts as none and is left out, which keeps the expected texts of records
    // without an M line short.
    if (!p.md5.get().isZero())
        out << " md5=" << p.md5.get().toHex();
    describeList(out, "R", p.requires);
    describeList(out, "P", p.provides);
    describeList(out, "C", p.conflicts);
    describeList(out, "O", p.obsoletes);
    return out.str();
}

// The package's description, or the error's whole text.
std::string readOne(const std::string& text, int* counter)
{
    // The package is freed before the return, as only its description is needed. Only exceptions
    // of type error become text; others fail the test.
    fixtures::TextFile file(text);
    try {
        std::unique_ptr<Package> p(Package::createFromCache(file.get(), counter));
        return describe(*p);
    } catch (const error& e) {
        return "error: " + e.getText();
    }
}

// A list read record by record, as a caller of createFromCache reads one:
// white space between records skipped, each package or the error, and the
// lines counted.
std::string readEach(const std::string& text)
{
    fixtures::TextFile file(text);
    std::string out;
    // Grows only by lines inside records, because the loop below takes the white space between
    // them without counting. The reader of whole lists has to arrive at the same number.
    int counter = 0;
    try {
        for (int c; (c = std::getc(file.get())) != EOF;) {
            // A NUL is not white space, so it starts a record here, and the whole-list reader has
            // to agree.
            if (std::isspace(c))
                continue;
            std::ungetc(c, file.get());
            std::unique_ptr<Package> p(Package::createFromCache(file.get(), &counter));
            out += describe(*p) + "\n";
        }
    } catch (const error& e) {
        // Packages read before the error stay in the result, so the comparison also shows how far
        // the list got.
        out += "error: " + e.getText();
    }
    return out + "lines " + std::to_string(counter);
}

// The same list through the reader of whole lists.
std::string readList(const std::string& text, size_t blockSize, RequirementTable* requirements = nullptr)
{
    fixtures::TextFile file(text);
    std::string out;
    // Made outside the try block so that lines() can still be asked after an error. It is declared
    // after the file and therefore destroyed before it.
    PackageCacheReader reader(file.get(), requirements, blockSize);
    try {
        // Each package belongs to the caller, and null marks the end of the list.
        while (Package* read = reader.next()) {
            std::unique_ptr<Package> p(read);
            out += describe(*p) + "\n";
        }
    } catch (const error& e) {
        out += "error: " + e.getText();
    }
    return out + "lines " + std::to_string(reader.lines());
}

// The text is a std::string rather than a literal so that it can hold a NUL.
struct RecordCase {
    const char* what;
    std::string text;
    std::string expected;
};

// One record each, and the package or error it gives.
std::vector<RecordCase> recordCases()
{
    const std::string longPath = "/opt/" + std::string(3000, 'd') + "/file";
    // Built with an explicit length, since a C string would end at the NUL and drop it from the
    // joined text.
    const std::string NUL(1, '\0');
    return {
        {"minimal", "N:foo\nV:1.0\nX:\n", "rpm foo-1.0.all file=dummy_filename_foo-1.0.rpm"},
        {"epoch and release", "N:foo\nE:2\nV:1.0\nL:3\nX:\n",
         "rpm foo-2:1.0-3.all file=dummy_filename_foo-2:1.0-3.rpm"},
        {"absent epoch", "N:foo\nE:(none)\nV:1.0\nL:((none)none)\nX:\n",
         "rpm foo-1.0.all file=dummy_filename_foo-1.0.rpm"},
        {"nameless", "V:1\nX:", "rpm nameless-1.all file=dummy_filename_nameless-1.rpm"},
        {"full record",
         "F:foo-1.0-2.i386.rpm\nN:foo\nV:1.0\nL:2\nA:i386\nf:1300000000\nB:1200000000\ns:99\nM:" + MD5 +
             "\nS:ignored\n# a comment\nR:libc.so.6\nR:bar >= 2.1\nR:rpmlib(CompressedFileNames) <= 3.0.4-1\n"
             "P:foo = 1.0-2\nP:/usr/bin/foo\nm:33261\n5:" + MD5 + "\nP:/usr/share/foo\n5:\nm:16877\n"
             "P:/usr/lib/libfoo.so\nm:41471\n5:libfoo.so.1\nC:old < 1\nO:older\nX:\n",
         "rpm foo-1.0-2.i386 file=foo-1.0-2.i386.rpm md5=" + MD5 + " R:libc.so.6 R:bar >= 2.1 P:foo = 1.0-2 "
         "P:/usr/bin/foo{33261," + MD5 + "} P:/usr/share/foo{16877,} "
         "P:/usr/lib/libfoo.so{41471,libfoo.so.1} C:old < 1 O:older"},
        {"debian file", "F:foo_1.0-1_all.deb\nN:foo\nV:1:1.0-1\nA:all\nX:\n",
         "deb foo-1:1.0-1.all file=foo_1.0-1_all.deb"},
        {"empty tag given again", "N:foo\nL:\nL:3\nV:1\nX:\n", "rpm foo-1-3.all file=dummy_filename_foo-1-3.rpm"},
        {"path without sub-lines", "N:foo\nV:1\nP:/usr/bin/foo\nP:bar\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm P:/usr/bin/foo P:bar"},
        {"last sub-line wins", "N:foo\nV:1\nP:/f\nm:1\nm:33188\n5:\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm P:/f{33188,}"},
        {"indented sub-line", "N:foo\nV:1\nP:/usr/bin/foo\n m:33261\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm P:/usr/bin/foo"},
        {"comment ends sub-lines", "N:foo\nV:1\nP:/f\n#m:1\nm:2\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm P:/f"},
        {"unknown tag", "N:foo\nQ:what\nV:1\nX:\n", "rpm foo-1.all file=dummy_filename_foo-1.rpm"},
        {"a NUL ends its line", "N:foo" + NUL + "bar\nV:1" + NUL + "(none)\nL:(none)" + NUL + "2\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm"},
        {"(none) far into a line", "N:foo\nV:1\nR:lib-with-a-name-of-many-words(none) >= 1" + NUL + "x\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm R:lib-with-a-name-of-many-words >= 1"},
        {"long lines stay whole", "N:foo\nV:1\nR:" + longPath + "\nP:" + longPath + "\nm:33188\n5:\nX:\n",
         "rpm foo-1.all file=dummy_filename_foo-1.rpm R:" + longPath + "{0,} P:" + longPath + "{33188,}"},

        {"no version", "N:foo\nX:\n", "error: " + context(2, "X:") + text("err_cache_pkgvers") + "\n"},
        {"tag twice", "N:foo\nN:bar\nV:1\nX:\n", "error: " + context(2, "N:bar") + text("err_cache_multitag") + "\n"},
        {"single after multiple", "N:foo\nV:1\nR:bar\nL:1\nX:\n",
         "error: " + context(4, "L:1") + text("err_cache_descend") + "\n"},
        {"empty line", "N:foo\n\nV:1\nX:\n", "error: " + context(2, "") + text("err_cache_shortline") + "\n"},
        {"blank line", "N:foo\n    \nV:1\nX:\n", "error: " + context(2, "") + text("err_cache_shortline") + "\n"},
        {"no colon", "N:foo\nV;1\nX:\n", "error: " + context(2, "V;1") + text("err_cache_semicolon") + "\n"},
        {"bad sub-line", "N:foo\nV:1\nP:/f\nm\nX:\n", "error: " + context(4, "m") + text("err_cache_shortline") + "\n"},
        {"end behind a provide", "N:foo\nV:1\nP:/usr/bin/foo\n",
         "error: " + context(3, "P:/usr/bin/foo") + text("err_cache_descend") + "\n"},
        {"end before X", "N:foo\nV:1\nR:bar\n", "error: " + text("err_cache_unexpend") + "\n"},
        {"bad file name", "F:foo.tgz\nN:foo\nV:1\nX:\n",
         "error: " + context(4, "X:") + "Unable to create package object from file foo.tgz\n"},
        {"bad number", "N:foo\nV:1\nB:12x\nX:\n", "error: " + context(4, "X:") + text("err_non_digit") + "\n"},
        {"bad digest", "N:foo\nV:1\nP:/f\nm:33188\n5:abc\nX:\n",
         "error: " + context(5, "5:abc") + "MD5 string size is not 32- 3 abc\n"},
        {"bad version", "N:foo\nV:-1\nX:\n", "error: " + context(3, "X:") + text("err_empty_version") + "\n"},
    };
}

// The log's settings are static and outlive a test, so they are reset on both sides of each one.
class PackageCacheTest : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::open(dir / "test.log", true);
        Log::file_level = 3;
    }
    // Runs before the fixture's members are destroyed, so the log lets go of its file while the
    // directory still exists.
    void TearDown() override { Log::reset(); }
    std::string log() const { return readFile(dir / "test.log"); }
};

} // namespace

TEST_F(PackageCacheTest, RecordsGivePackagesOrExactErrors)
{
    for (const RecordCase& c : recordCases()) {
        SCOPED_TRACE(c.what);
        // Passed because readOne() wants one; the counts are checked in the tests on whole lists.
        int counter = 0;
        EXPECT_EQ(c.expected, readOne(c.text, &counter));
    }
}

// Whole lists give what their records give one by one, wherever the blocks
// of the read end: inside a line, between a provide and its sub-lines, in
// the blank lines between records.
TEST_F(PackageCacheTest, AWholeListReadsAsItsRecordsDo)
{
    std::vector<std::pair<std::string, std::string> > lists;
    std::string valid;
    for (const RecordCase& c : recordCases()) {
        lists.emplace_back(c.what, c.text);
        // Joins the records that give a package, with blank lines between them. The nameless
        // record ends in "X:" without a line end, so one is added or the next record would run
        // into it.
        if (c.expected.compare(0, 6, "error:") != 0)
            valid += std::string(c.text) + (c.text.back() == '\n' ? "" : "\n") + "\n  \t\n";
    }
    lists.emplace_back("all valid records", valid);
    // Valid records also stand behind the bad one: reading has to stop at the error and must not
    // pick up again after it.
    lists.emplace_back("an error after valid records", valid + "N:foo\nV:1\nP:/f\nm\nX:\n" + valid);
    lists.emplace_back("blank lines only", "\n \n\t\r\n");
    // "(none)" is no white space: a line of it is a record's first line.
    lists.emplace_back("a line of (none) between records", "N:a\nV:1\nX:\n(none)\nN:b\nV:1\nX:\n");
    lists.emplace_back("(none), a blank and CR", "(none) \r\nN:a\nV:1\nX:\n");
    lists.emplace_back("(none) behind blanks", "\n \t(none)(none)\n");
    lists.emplace_back("empty", "");
    lists.emplace_back("indented records, CR LF", "  N:a\r\nV:1\r\nP:/f\r\nm:1\r\nX:\r\n\r\n\tN:b\r\nV:2\r\nX:");
    lists.emplace_back("a NUL behind blanks starts a record", "N:a\nV:1\nX:\n  " + std::string(1, '\0') + "x\n");
    lists.emplace_back("comments between records count", "# head\nN:a\nV:1\nX:\n# tail\n");
    lists.emplace_back("digests of each length and case",
                       "N:a\nV:1\nM:" + MD5 + "\nX:\nN:b\nV:1\nM:" + MD5 + MD5 + "\nX:\nN:c\nV:1\nM:" +
                           std::string(32, 'F') + "\nX:\nN:d\nV:1\nM:\nX:\n");
    lists.emplace_back("a malformed digest", "N:a\nV:1\nM:" + std::string(31, '0') + "\nX:\n");
    lists.emplace_back("dependencies on files of each kind",
                       "N:f\nV:1\nR:/bin/sh\nC:/etc/old\nO:/usr/bin/older\nP:/usr/bin/f\nR:g\nX:\n");
    for (const auto& list : lists) {
        SCOPED_TRACE(list.first);
        // The expectation is computed, not written down, so a list added above needs only its
        // text.
        const std::string expected = readEach(list.second);
        // A block of 1 ends after every byte, and one of 5 splits "N:foo\nV:1" into "N:foo" and
        // "\nV:1". The last size is the reader's default.
        for (size_t blockSize : {size_t(1), size_t(5), size_t(64), PackageCacheReader::BLOCK_SIZE}) {
            SCOPED_TRACE(blockSize);
            EXPECT_EQ(expected, readList(list.second, blockSize));
            // A fresh table for each read, so that nothing carries over; giving a table must not
            // change what is read.
            RequirementTable requirements;
            EXPECT_EQ(expected, readList(list.second, blockSize, &requirements));
        }
    }
}

// Does nothing but has to exist: by default the signal would end the process, and an ignored
// signal would not interrupt the waiting read.
extern "C" void ignoreSignal(int) {}

// The list comes from a command's pipe, and a signal (an operator's
// Ctrl-C) arrives while the reader waits for more: the list is read whole,
// as from a file, rather than ended where the signal cut the read.
TEST_F(PackageCacheTest, ASignalDoesNotCutAListFromAPipeShort)
{
    // Ends in the middle of the second record, so stopping at the signal would lose part of b and
    // all of c.
    const std::string first = "N:a\nV:1\nX:\nN:b\nV:2\n";
    const std::string rest = "R:a\nX:\nN:c\nV:3\nX:\n";
    struct sigaction action = {}, old = {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, ::sigaction(SIGUSR1, &action, &old));  // no SA_RESTART, as the installer's handlers
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    FILE* file = ::fdopen(fds[0], "r");
    ASSERT_NE(nullptr, file);
    // Taken here, in the thread that calls next(), so that the writer signals this thread and not
    // itself.
    pthread_t reader = ::pthread_self();
    std::thread writer([&]() {
        ssize_t ignored = ::write(fds[1], first.data(), first.size());
        // The first pause gives the reader time to use up the first part and wait, the second lets
        // the signal arrive before more data does. The signal thus comes after about 200 ms and
        // the rest after about 400.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ignored = ::write(fds[1], rest.data(), rest.size());
        (void)ignored;
        ::close(fds[1]);
    });
    std::string out;
    {
        // One block takes the first part whole: the next read waits with
        // nothing read yet when the signal comes.
        PackageCacheReader list(file, nullptr, first.size());
        // The error is caught here so that the writer is still joined; a std::thread destroyed
        // while joinable would terminate the program.
        try {
            while (Package* read = list.next()) {
                std::unique_ptr<Package> p(read);
                out += describe(*p) + "\n";
            }
        } catch (const error& e) {
            out += "error: " + e.getText();
        }
        out += "lines " + std::to_string(list.lines());
    }
    // The writer has to finish before the read end is closed, as writing to a pipe without a
    // reader raises SIGPIPE.
    writer.join();
    ::fclose(file);
    ::sigaction(SIGUSR1, &old, nullptr);
    // The same text from a plain file sets the expectation, line count included.
    EXPECT_EQ(readEach(first + rest), out);
}

// A package's provide of its own name and version takes the version the
// package parsed; it must be the dependency its text parses to.
TEST_F(PackageCacheTest, AProvideOfTheOwnVersionIsItsText)
{
    // Besides plain matches there are a release with a dash, two blanks before the relation, a
    // version one letter longer than the package's own, a blank inside the version and a package
    // without a name. The version numbers differ so that no case meets a version made by an
    // earlier one.
    const std::string records[] = {
        "N:own\nE:1\nV:71.0\nL:3\nP:own = 1:71.0-3\nX:\n",
        "N:own\nV:72.0\nP:own = 72.0\nX:\n",
        "N:own\nV:73.0\nL:1-2\nP:own = 73.0-1-2\nX:\n",
        "N:own\nV:74.0\nP:own  = 74.0\nX:\n",
        "N:own\nV:75.0\nP:own = 75.0x\nX:\n",
        "N:own\nV:76 0\nP:own = 76 0\nX:\n",
        "V:77.0\nP:nameless = 77.0\nX:\n",
    };
    for (const std::string& text : records) {
        SCOPED_TRACE(text);
        fixtures::TextFile file(text);
        std::unique_ptr<Package> p(Package::createFromCache(file.get(), nullptr));
        ASSERT_EQ(1u, p->provides.size());
        const DependencyLogical* made = p->provides[0]->asLogical();
        ASSERT_NE(nullptr, made);
        // Cuts out the value behind "P:" up to the line end, for example "own = 72.0", which is
        // then parsed on its own for comparison.
        const size_t at = text.find("P:") + 2;
        const DependencyLogical parsed(text.substr(at, text.find('\n', at) - at));
        EXPECT_TRUE(made->sameText(parsed));
        // Compares pointers: both dependencies must share one Version object, not merely hold
        // equal ones.
        EXPECT_EQ(made->version(), parsed.version());
        std::ostringstream a, b;
        a << parsed;
        b << *made;
        EXPECT_EQ(a.str(), b.str());
    }
}

TEST_F(PackageCacheTest, EmptyListLinesAreDroppedAlike)
{
    // The "m:" and "5:" lines follow an empty provide. With nothing to attach to they must be
    // dropped as well, neither making a provide nor passing their mode on to bar.
    int counter = 0;
    EXPECT_EQ("rpm foo-1.all file=dummy_filename_foo-1.rpm P:bar",
              readOne("N:foo\nV:1\nR:\nP:\nm:33188\n5:\nP:bar\nC:\nO:\nX:\n", &counter));
}

TEST_F(PackageCacheTest, MalformedDigestsAreTheSourcesErrors)
{
    // The first digest has the wrong length; the other two have 32 characters that are not hex
    // digits, one for the package and one for a provided file.
    const std::string texts[] = {
        "N:foo\nV:1\nM:xyz\nX:\n",
        "N:foo\nV:1\nM:" + std::string(32, 'g') + "\nX:\n",
        "N:foo\nV:1\nP:/f\nm:33188\n5:" + std::string(32, 'z') + "\nX:\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        fixtures::TextFile file(text);
        try {
            // Deleted at once, so that a digest wrongly accepted fails the test without leaking
            // the package.
            delete Package::createFromCache(file.get(), nullptr);
            ADD_FAILURE() << "accepted";
        } catch (const error& e) {
            EXPECT_EQ(ERR_REPOSITORY, e.e_class);
        }
    }
}

TEST_F(PackageCacheTest, CountsEveryLineAcrossRecords)
{
    fixtures::TextFile file("N:a\nV:1\n# note\nP:/f\nm:1\n5:\nX:\nN:b\nV:2\nX:\n");
    int counter = 0;
    std::unique_ptr<Package> a(Package::createFromCache(file.get(), &counter));
    // The first record has seven lines, with the comment and both sub-lines counted. The counter
    // is added to, not set, so three more lines make 10.
    EXPECT_EQ(7, counter);
    std::unique_ptr<Package> b(Package::createFromCache(file.get(), &counter));
    EXPECT_STREQ("b", b->name);
    EXPECT_EQ(10, counter);
    EXPECT_EQ(Package::PLAIN, b->type) << "the caller sets the type";
}

// Lines are taken from the stream's own buffer: with a buffer smaller than
// any line, every line is put together across refills, also where the
// reader peeks at the next line's tag.
TEST_F(PackageCacheTest, ReadsLinesAcrossTheStreamBuffer)
{
    // The second record follows without a blank line, and the text ends right behind its X with no
    // line end, so both borders are tested too.
    const std::string longPath = "/srv/" + std::string(5000, 'p') + "/f";
    const std::string text = "N:a\nV:1.0\nL:2\nA:noarch\nR:libc >= 2.34\nP:" + longPath + "\nm:33188\n5:" + MD5 +
                             "\nP:/etc/a.conf\nm:33188\n5:\nR:" + longPath + "\nX:\nN:b\nV:2\nO:a < 1.0\nX:";
    const std::string path = dir / "cache.txt";
    writeFile(path, text);
    // Reads both records through a stream buffer of the given size; 0 keeps the library's own
    // buffer.
    auto readAll = [&](size_t bufferSize, int& counter) {
        std::string described;
        FILE* file = std::fopen(path.c_str(), "r");
        std::vector<char> buffer(bufferSize);
        // setvbuf() must come before the first read. The vector has to live until fclose(),
        // because the stream goes on using its memory.
        if (bufferSize)
            std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<Package> p(Package::createFromCache(file, &counter));
            described += describe(*p) + "\n";
        }
        // Nothing may be left over, neither unread nor pushed back.
        EXPECT_EQ(EOF, std::getc(file));
        std::fclose(file);
        return described;
    };
    int small = 0;
    int usual = 0;
    const std::string expected = "rpm a-1.0-2.noarch file=dummy_filename_a-1.0-2.rpm R:libc >= 2.34 R:" + longPath +
                                 "{0,} P:" + longPath + "{33188," + MD5 + "} P:/etc/a.conf{33188,}\n" +
                                 "rpm b-2.all file=dummy_filename_b-2.rpm O:a < 1.0\n";
    EXPECT_EQ(expected, readAll(7, small));
    EXPECT_EQ(expected, readAll(0, usual));
    // Thirteen lines of the first record and four of the second; the last X counts although no
    // line end follows it.
    EXPECT_EQ(17, small);
    EXPECT_EQ(17, usual);
}

TEST_F(PackageCacheTest, KeepsTheFieldsOfARecord)
{
    // "E:0" is an epoch that is present and zero, which must stay different from no epoch.
    fixtures::TextFile file("N:foo\nE:0\nV:1.0\nL:2\nA:x86_64\nf:1300000000\nB:1200000000\ns:99\nM:" + MD5 +
                            "\nX:\n");
    int counter = 0;
    std::unique_ptr<Package> p(Package::createFromCache(file.get(), &counter));
    EXPECT_TRUE(p->version->hasEpoch);
    EXPECT_EQ(0u, p->version->epoch);
    EXPECT_EQ(1300000000, p->installTime);
    EXPECT_EQ(1200000000u, p->buildTime);
    EXPECT_EQ(99, p->size);
    EXPECT_EQ(MD5, p->md5.toHex());
    EXPECT_STREQ("x86_64", p->arch);
}

TEST_F(PackageCacheTest, LogsWhatItSkipsAndWhyItFails)
{
    int counter = 0;
    // The results are dropped, since only the log matters here. In turn the calls give an unknown
    // tag, a missing version, a tag given twice, a single tag behind a list, and an end without X.
    readOne("N:foo\nQ:what\nV:1\nX:\n", &counter);
    readOne("F:f.rpm\nN:foo\nB:5\nX:\n", &counter);
    readOne("N:foo\nN:bar\n", &counter);
    readOne("N:foo\nV:1\nR:x\nS:y\n", &counter);
    readOne("N:foo\n", &counter);
    std::string text = log();
    EXPECT_NE(std::string::npos, text.find("Warning: unknown tag in cache, whole line is: Q:what'")) << text;
    // For the missing version the log lists the single tags in alphabetical order with what was
    // read for them, and empty ones show as "V=".
    EXPECT_NE(std::string::npos, text.find(" 'A=' 'B=5' 'E=' 'F=f.rpm' 'L=' 'N=foo' 'V='\n")) << text;
    EXPECT_NE(std::string::npos, text.find("Invalid cache format: tag 'N' occurred twice, second in 'N:bar'"));
    EXPECT_NE(std::string::npos,
              text.find("Invalid cache format: multi-occurring fields mixed with single-occurring fields"));
    EXPECT_NE(std::string::npos, text.find("createFromCache(): package must terminated with 'X'"));
}

// The whole-list reader logs the same, each record's lines as it gives the
// record, and they come before the caller's lines about it.
TEST_F(PackageCacheTest, AWholeListLogsAsItsRecordsDo)
{
    // The first record causes a warning, the second nothing and the third an error. Blocks of 5
    // bytes spread each record over several reads.
    fixtures::TextFile file("N:foo\nQ:what\nV:1\nX:\nN:bar\nV:1\nX:\nN:baz\nN:qux\n");
    PackageCacheReader reader(file.get(), nullptr, 5);
    for (const char* name : {"foo", "bar"}) {
        std::unique_ptr<Package> p(reader.next());
        ASSERT_NE(nullptr, p);
        Log::stream(0, true) << "caller read " << name;
    }
    EXPECT_THROW(reader.next(), error);
    // A failed reader keeps throwing; a null here would look like a regular end of the list.
    EXPECT_THROW(reader.next(), error) << "the list ends in its error";
    const std::string text = log();
    const size_t unknown = text.find("Warning: unknown tag in cache, whole line is: Q:what'");
    const size_t foo = text.find("caller read foo");
    const size_t twice = text.find("Invalid cache format: tag 'N' occurred twice, second in 'N:qux'");
    ASSERT_NE(std::string::npos, unknown) << text;
    ASSERT_NE(std::string::npos, twice) << text;
    EXPECT_LT(unknown, foo) << text;
    // The error belongs to the third record and must not be logged while the caller is still busy
    // with bar, even if the reader has already looked ahead.
    EXPECT_LT(text.find("caller read bar"), twice) << text;
}

// Names and versions are made by one thread in the list's order, whatever
// the blocks: the texts new to the pool get their refs in the order the list
// first names them, the same on every run.
TEST_F(PackageCacheTest, TextsNewToThePoolAreMadeInTheListsOrder)
{
    for (size_t blockSize : {size_t(1), size_t(64), PackageCacheReader::BLOCK_SIZE}) {
        SCOPED_TRACE(blockSize);
        // The block size is part of the names, because texts from the round before are already in
        // the pool and would keep their old refs.
        const std::string tag = "order" + std::to_string(blockSize) + "-";
        std::string text;
        std::vector<std::string> firstNamed;
        for (int i = 0; i < 300; ++i) {
            const std::string name = tag + "pkg" + std::to_string(i);
            const std::string needed = tag + "lib" + std::to_string(i);
            text += "N:" + name + "\nV:1.0\nR:" + needed + " >= 2\nP:" + tag + "virtual" + std::to_string(i) +
                    "\nX:\n";
            // The order within a record is name, require, provide, just as its lines stand.
            firstNamed.insert(firstNamed.end(), {name, needed, tag + "virtual" + std::to_string(i)});
        }
        RequirementTable requirements;
        fixtures::TextFile file(text);
        PackageCacheReader reader(file.get(), &requirements, blockSize);
        std::vector<std::unique_ptr<Package> > read;
        while (Package* p = reader.next())
            read.emplace_back(p);
        ASSERT_EQ(300u, read.size());
        // Asking again for a text already in the pool gives its existing ref, so the refs must
        // rise along the list: pkg0, lib0, virtual0, pkg1 and so on.
        for (size_t i = 1; i < firstNamed.size(); ++i)
            ASSERT_LT(StringPool::internRef(firstNamed[i - 1].data(), firstNamed[i - 1].size()),
                      StringPool::internRef(firstNamed[i].data(), firstNamed[i].size()))
                << firstNamed[i - 1] << " before " << firstNamed[i];
    }
}

// The caller may make names of its own between records, and may leave the
// list half read: the reader neither hangs nor leaks what it read ahead.
TEST_F(PackageCacheTest, ACallerMayNameThingsAndLeaveEarly)
{
    // The records share 7 paths and 13 names, so texts seen before and package names that are new
    // alternate throughout the list.
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "N:early" + std::to_string(i) + "\nV:1\nR:/usr/lib/early" + std::to_string(i % 7) +
                "\nR:dep" + std::to_string(i % 13) + "\nP:/e\nm:1\n5:\nX:\n";
    // With 0 the reader is destroyed before its first record; with 2000 all records are taken, but
    // next() is never called to learn that the list has ended.
    for (size_t stopAfter : {size_t(0), size_t(1), size_t(700), size_t(2000)}) {
        for (size_t blockSize : {size_t(64), size_t(4096)}) {
            SCOPED_TRACE(std::to_string(stopAfter) + " records, blocks of " + std::to_string(blockSize));
            fixtures::TextFile file(text);
            // Declared before the reader, like the file, so both outlive it even if an ASSERT
            // leaves the test early.
            RequirementTable requirements;
            std::unique_ptr<PackageCacheReader> reader(new PackageCacheReader(file.get(), &requirements, blockSize));
            for (size_t i = 0; i < stopAfter; ++i) {
                std::unique_ptr<Package> p(reader->next());
                ASSERT_NE(nullptr, p);
                EXPECT_EQ("early" + std::to_string(i), std::string(p->name));
                ASSERT_EQ(2u, p->requires.size());
                EXPECT_EQ("/usr/lib/early" + std::to_string(i % 7), p->requires[0]->getName());
                // A text that is new in each round, so the caller really adds to the pool while
                // the reader is in the middle of its list.
                StringPool::intern("caller's own " + std::to_string(stopAfter) + "/" + std::to_string(blockSize) +
                                   "/" + std::to_string(i));
            }
            // Destroys the reader with the file and the table still in place, which is where a
            // hang on unread records would show.
            reader.reset();
        }
    }
}

namespace {

// The second number in statm is the count of resident pages: 2500 pages of 4096 bytes give 10000
// KiB. Returns 0 if the file can't be opened or read, and the caller checks for that.
long residentKiB()
{
    long size = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

// A reader takes nothing it does not give back: a repository makes one for
// every list it loads, and one reader that kept a pool chunk of 2 MiB made
// a thousand lists cost gigabytes.
TEST_F(PackageCacheTest, AThousandReadersKeepNoMemory)
{
    fixtures::TextFile file("N:a\nV:1\nR:b >= 1\nP:/usr/bin/a\nm:33261\n5:\nX:\nN:b\nV:2\nP:b = 2\nX:\n"
                            "N:c\nV:3\nC:a < 1\nO:d\nX:\n");
    // Rewinds the one open file instead of opening it again, so the measurement holds little
    // besides the readers. The reader is destroyed on return, when it has to give its memory back.
    auto readAll = [&] {
        std::rewind(file.get());
        PackageCacheReader reader(file.get());
        size_t read = 0;
        while (Package* p = reader.next()) {
            delete p;
            ++read;
        }
        return read;
    };
    // The first read makes the texts and takes the pools' first chunks.
    ASSERT_EQ(3u, readAll());
    // Taken after the first read, so that memory kept once for all readers is not counted as
    // growth.
    const long before = residentKiB();
    ASSERT_NE(0, before);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(3u, readAll());
    // Allows about 4 KiB for each reader. A chunk of 2 MiB kept by each would come to some 2000
    // MiB, far above the limit, while ordinary variation stays below it.
    EXPECT_LT(residentKiB() - before, 4 * 1024) << "KiB more after a thousand readers";
}

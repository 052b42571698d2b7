/*
 * Runs fileops, the path helpers and the home directory lookup against real files, links, sockets
 * and directories, then compares results, file modes, error texts and log lines. The file tests
 * share a fixture that supplies a message catalog, a log capture and a temporary directory, so
 * expected texts are the catalog templates filled in with paths from that directory. Failures
 * arrive in three ways: as the program's own error with fixed class numbers, as a boost
 * filesystem_error, or as a returned errno value. Tests that change the umask or the working
 * directory put it back, because both belong to the whole process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>
#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "CatalogTexts.h"
#include "LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "support/TempDir.h"

namespace {

// Google Test builds a new fixture for each test, so short names such as "f" or "to" can recur in
// different tests without meeting each other's files. The members are built in the order texts,
// log, dir and destroyed in reverse.
class FileopsTest : public ::testing::Test {
protected:
    // The expected strings in the tests spell out these templates with the %s places filled, so a
    // change of wording here has to be made in the matching expectations too.
    FileopsTest()
        : texts({{"err_rmfile2", "Unable to delete the file %s: %s"},
                 {"err_mkdir", "Failed to create the directory %s: %s"},
                 {"err_copy1", "Unable to copy the file %s because there is no such a file."},
                 {"err_copy2", "Cannot copy the file %s because there is a directory %s, but not the file."},
                 {"err_copy3", "Unable to copy the file %s to %s because the file with such name already exists."},
                 {"err_fileread1", "Failed to open the file %s: %s."},
                 {"err_filewrite1", "Failed to open the file %s for writing: %s."},
                 {"err_fileread2", "Failed to read the file %s: %s."},
                 {"err_filewrite2", "Failed to write to the file %s: %s."}})
    {
    }

    mode_t modeOf(const std::string& path)
    {
        // lstat reports on the path itself, so for a symbolic link this gives the link's own mode
        // and not that of its target.
        struct stat st;
        EXPECT_EQ(0, ::lstat(path.c_str(), &st)) << path;
        // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
        // file's 0100644 becomes 0644.
        return st.st_mode & 07777;
    }

    // Runs action, expects an error of the given kind whose text starts with
    // start; returns the text.
    template <typename F>
    std::string expectError(F action, int rep, const std::string& start)
    {
        // Only the program's own error type is caught. Another exception, such as a boost
        // filesystem_error, leaves this helper and fails the test by itself.
        try {
            action();
        } catch (const error& e) {
            EXPECT_EQ(4, e.e_class);
            // rep is the one number that varies between callers: the tests expect 1 from failed
            // removals and directory creation and 2 from failed opens, reads and writes.
            EXPECT_EQ(rep, e.rep);
            EXPECT_EQ(1, e.sys);
            EXPECT_EQ(2, e.supp);
            std::string text = e.getText();
            // Position 0 means that the text begins with start. What follows is usually the
            // system's reason, which is left open here because its wording belongs to the C
            // library.
            EXPECT_EQ(0u, text.find(start)) << text;
            return text;
        }
        // This failure does not stop the test, so the caller goes on with an empty text and its
        // later checks still run.
        ADD_FAILURE() << "no error, expected " << start;
        return std::string();
    }

    CatalogTexts texts;
    LogCapture log;
    TempDir dir;
};

TEST_F(FileopsTest, ExistenceAndTypeTests)
{
    std::string file = dir.write("f", "x");
    ::mkdir((dir / "d").c_str(), 0755);
    ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    ::symlink((dir / "d").c_str(), (dir / "dirlink").c_str());
    ::mkfifo((dir / "fifo").c_str(), 0600);

    // The status follows links, so dirlink counts as a directory and dangling as missing. is_file
    // means "exists and is no directory", which is why the fifo is a file. A path below a regular
    // file is plainly missing, not an error.
    const struct {
        std::string path;
        bool exists, isDir, isFile;
    } cases[] = {
        {file, true, false, true},
        {dir / "d", true, true, false},
        {dir / "dirlink", true, true, false},
        {dir / "fifo", true, false, true},
        {dir / "dangling", false, false, false},
        {dir / "missing", false, false, false},
        {file + "/below-a-file", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.exists, fileops::exists(c.path)) << c.path;
        EXPECT_EQ(c.isDir, fileops::is_directory(c.path)) << c.path;
        EXPECT_EQ(c.isFile, fileops::is_file(c.path)) << c.path;
    }
    // The log is searched for whole lines including the newline, so a changed wording of the yes
    // or no answer breaks this test.
    EXPECT_TRUE(log.has("fileops::exists: " + file + " - yes\n")) << log.text();
    EXPECT_TRUE(log.has("fileops::exists: " + (dir / "missing") + " - no\n"));
}

// Only what a replace of this very file could have left goes.
TEST_F(FileopsTest, LeftTemporariesAreRemovedNeverThroughALink)
{
    dir.write("target.AbC123", "elsewhere");
    // The link's name has the right form, the base name plus a dot and six letters or digits. What
    // saves it is its type, and the same goes for the directory made next.
    ASSERT_EQ(0, ::symlink((dir / "target.AbC123").c_str(), (dir / "options.ini.Lnk456").c_str()));
    fileops::create_directory(dir / "options.ini.Dir789");
    // A temporary is the full file name, a dot and exactly six letters or digits. AbC12 has five,
    // AbC1234 seven, and AbC-12 has six characters but one is a hyphen, so these stay, as does a
    // fitting suffix on another base name.
    const struct {
        const char* name;
        bool removed;
    } cases[] = {
        {"options.ini.AbC123", true},
        {"options.ini.x1Y2z3", true},
        {"options.ini", false},
        {"options.ini.AbC12", false},
        {"options.ini.AbC1234", false},
        {"options.ini.AbC-12", false},
        {"options.ini.bak", false},
        {"other.ini.AbC123", false},
    };
    for (const auto& c : cases)
        dir.write(c.name, "settings");
    std::vector<std::string> removed = fileops::remove_left_temporaries(dir / "options.ini");
    for (const auto& c : cases) {
        EXPECT_EQ(c.removed, !fileops::exists(dir / c.name)) << c.name;
        // The returned list must hold a removed path exactly once and a kept path not at all, so
        // the list and the disk have to agree.
        EXPECT_EQ(c.removed, std::count(removed.begin(), removed.end(), dir / c.name) == 1) << c.name;
    }
    EXPECT_EQ(2u, removed.size());
    struct stat st;
    // lstat proves that the link itself is still there; exists would answer for its target.
    EXPECT_EQ(0, ::lstat((dir / "options.ini.Lnk456").c_str(), &st)) << "a link is no temporary";
    EXPECT_TRUE(fileops::exists(dir / "target.AbC123"));
    EXPECT_TRUE(fileops::is_directory(dir / "options.ini.Dir789"));
    // A directory that cannot be found gives an empty list and no exception.
    EXPECT_TRUE(fileops::remove_left_temporaries(dir / "missing/options.ini").empty());
}

TEST_F(FileopsTest, RemoteNamesAreNeverLocal)
{
    // A local directory named like a URL is not consulted for http and ftp.
    char old[4096];
    // The relative names below need the temporary directory as working directory. The old one is
    // saved because the change affects the whole process.
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    ::mkdir("ftp:", 0755);
    EXPECT_FALSE(fileops::exists("ftp://"));
    EXPECT_TRUE(log.has("fileops::exists: ftp:// - no (not local)\n")) << log.text();
    EXPECT_FALSE(fileops::exists("http://example.com/products.inf3"));
    ::mkdir("https:", 0755);
    EXPECT_TRUE(fileops::exists("https://"));  // only http and ftp are remote
    ASSERT_EQ(0, ::chdir(old));
}

TEST_F(FileopsTest, StatusFailureIsLoggedAndFalse)
{
    // A loop of symbolic links makes reading the status fail (not "missing").
    std::string loop = dir / "loop";
    ::symlink((dir / "loop2").c_str(), loop.c_str());
    ::symlink(loop.c_str(), (dir / "loop2").c_str());
    // Following loop leads to loop2 and back, so the status call fails with ELOOP. exists swallows
    // that and answers false, with the reason in the log instead of "no".
    EXPECT_FALSE(fileops::exists(loop));
    EXPECT_TRUE(log.has("fileops::exists: " + loop + " -  ")) << log.text();
    // The line must not end right after the two blanks; together with the check before it, this
    // shows that a reason was written.
    EXPECT_FALSE(log.has("fileops::exists: " + loop + " -  \n")) << "reason missing";
    EXPECT_FALSE(fileops::is_file(loop));
    EXPECT_FALSE(fileops::is_directory(loop));
    // remove does not hide the failed status as exists does, and the boost exception comes through
    // without being turned into the program's error.
    EXPECT_THROW(fileops::remove(loop), boost::filesystem::filesystem_error);
}

TEST_F(FileopsTest, Remove)
{
    std::string file = dir.write("f", "x");
    fileops::remove(file);
    EXPECT_FALSE(fileops::exists(file));
    EXPECT_TRUE(log.has("fileops::remove(" + file + ")\n"));
    fileops::remove(file);  // missing: nothing happens

    ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str());
    fileops::remove(dir / "dangling");  // does not exist for status: the link stays
    struct stat st;
    EXPECT_EQ(0, ::lstat((dir / "dangling").c_str(), &st));

    ::mkdir((dir / "full").c_str(), 0755);
    dir.write("full/x", "x");
    // The directory still holds x, so the system refuses to delete it and the removal is reported
    // as an error.
    std::string text = expectError([&] { fileops::remove(dir / "full"); }, 1,
                                   "Unable to delete the file " + (dir / "full") + ": ");
    // The compared string is the message with an empty reason and its closing newline. A longer
    // text therefore proves that the system's reason was added.
    EXPECT_GT(text.size(), ("Unable to delete the file " + (dir / "full") + ": \n").size());
    // The count includes the directory itself: full and full/x make 2.
    EXPECT_EQ(2u, fileops::remove_all(dir / "full"));
    EXPECT_FALSE(fileops::exists(dir / "full"));
}

TEST_F(FileopsTest, RenameReplacesAndPassesErrorsThrough)
{
    std::string a = dir.write("a", "new");
    std::string b = dir.write("b", "old");
    fileops::rename(a, b);
    EXPECT_EQ("new", readFile(b));
    EXPECT_FALSE(fileops::exists(a));
    // a went away with the first rename, so the second has no source. The error stays a boost
    // exception.
    EXPECT_THROW(fileops::rename(a, b), boost::filesystem::filesystem_error);
}

TEST_F(FileopsTest, CreateDirectoryChains)
{
    // The mode check on a/b below depends on the umask, so it is fixed at 022 for the test and
    // then put back.
    mode_t old = ::umask(022);
    std::string file = dir.write("file", "contents");
    // The rows run in order and build on each other: the first creates a/b/c, so the second finds
    // it and returns false. A trailing or doubled slash does not change the result, and an empty
    // path counts as created.
    const struct {
        std::string path;
        bool created;
        std::string check;  // must be a directory afterwards
    } cases[] = {
        {dir / "a/b/c", true, dir / "a/b/c"},
        {dir / "a/b/c", false, dir / "a/b/c"},
        {dir / "t/u/", true, dir / "t/u"},
        {dir / "x//y", true, dir / "x/y"},
        {"", true, "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.created, fileops::create_directory(c.path)) << c.path;
        EXPECT_TRUE(fileops::is_directory(c.check)) << c.check;
    }
    // a/b was made only on the way to a/b/c, so this checks that intermediate directories get the
    // ordinary mode and not a tighter one.
    EXPECT_EQ(0755u, modeOf(dir / "a/b"));
    ::umask(old);

    // An existing file: false, untouched.
    EXPECT_FALSE(fileops::create_directory(file));
    EXPECT_EQ("contents", readFile(file));
}

TEST_F(FileopsTest, CreateDirectoryRelativeToWorkingDirectory)
{
    char old[4096];
    ASSERT_TRUE(::getcwd(old, sizeof old));
    ASSERT_EQ(0, ::chdir(dir.path().c_str()));
    // None of the three levels exists, so a relative path has to be built up from the working
    // directory step by step.
    EXPECT_TRUE(fileops::create_directory("r1/r2/r3"));
    EXPECT_TRUE(fileops::is_directory(dir / "r1/r2/r3"));
    ASSERT_EQ(0, ::chdir(old));
}

TEST_F(FileopsTest, CreateDirectoryOverAFileInTheMiddle)
{
    dir.write("mid", "x");
    std::string path = dir / "mid/sub/leaf";
    // mid is a regular file, so nothing can be created below it. The error names the whole path
    // that was asked for.
    expectError([&] { fileops::create_directory(path); }, 1,
                "Failed to create the directory " + path + ": ");
    // The log is more precise than the error: it also names mid, the component at which the chain
    // broke.
    EXPECT_TRUE(log.has("Can't create directory " + path + ": error in create " + (dir / "mid") +
                        ": "))
        << log.text();
}

TEST_F(FileopsTest, CopyFileKeepsPermissionBits)
{
    mode_t old = ::umask(022);
    // The mode 0400 has no write bit, so it covers a copy whose finished file its own owner may
    // not write.
    const mode_t modes[] = {0600, 0640, 0755, 0400};
    for (mode_t mode : modes) {
        std::string from = dir.write("secret", "password=hunter2\n");
        ::chmod(from.c_str(), mode);
        std::string to = dir / "secret.bak";
        // The old backup is longer than the source, so a copy that did not cut it off would leave
        // a tail. Its mode is set to 0644, which differs from each tested mode, so the result
        // cannot come from the old file.
        dir.write("secret.bak", "an older backup that is longer than the new one");
        ::chmod(to.c_str(), 0644);
        fileops::copy_file(from, to);
        EXPECT_EQ("password=hunter2\n", readFile(to));
        EXPECT_EQ(mode, modeOf(to)) << std::oct << mode;
        ::chmod(to.c_str(), 0644);
        ::unlink(from.c_str());
        ::unlink(to.c_str());
    }
    ::umask(077);  // a tight umask does not narrow the copy either
    // With umask 077 a file created as 0755 would end up as 0755 & ~077 = 0700. The expected 0755
    // therefore needs the mode to be set explicitly after creation.
    std::string from = dir.write("script", "#!/bin/sh\n");
    ::chmod(from.c_str(), 0755);
    fileops::copy_file(from, dir / "script.copy");
    EXPECT_EQ(0755u, modeOf(dir / "script.copy"));
    ::umask(old);
}

TEST_F(FileopsTest, CopyFileOfABigFileAndOntoAnEmptyDirectory)
{
    // The loop yields 28890 bytes: seven full blocks of 4096 and a last one of 218, so both the
    // repeated reads and the short final one are covered.
    std::string data;
    for (int i = 0; i < 3000; ++i)
        data += "line " + std::to_string(i) + "\n";  // several 4096-byte blocks
    std::string from = dir.write("big", data);
    ::mkdir((dir / "emptydir").c_str(), 0755);
    // An empty directory in the way is removed and the file takes its place. A directory with
    // contents is an error, as the next test shows.
    fileops::copy_file(from, dir / "emptydir");
    EXPECT_EQ(data, readFile(dir / "emptydir"));
}

TEST_F(FileopsTest, CopyFileErrors)
{
    std::string from = dir.write("from", "x");
    ::mkdir((dir / "srcdir").c_str(), 0755);
    ::mkdir((dir / "full").c_str(), 0755);
    dir.write("full/inside", "x");

    expectError([&] { fileops::copy_file(dir / "none", dir / "to"); }, 1,
                "Unable to copy the file " + (dir / "none") + " because there is no such a file.");
    expectError([&] { fileops::copy_file(dir / "srcdir", dir / "to"); }, 1,
                "Cannot copy the file " + (dir / "srcdir") + " because there is a directory " +
                    (dir / "to") + ", but not the file.");
    // The destination is cleared before the copy, so a full directory fails in the removal step,
    // with the delete text and rep 1 instead of an open error.
    expectError([&] { fileops::copy_file(from, dir / "full"); }, 1,
                "Unable to delete the file " + (dir / "full") + ": ");
    // A dangling link at the destination is not followed.
    ::symlink((dir / "target-of-link").c_str(), (dir / "link").c_str());
    expectError([&] { fileops::copy_file(from, dir / "link"); }, 2,
                "Failed to open the file " + (dir / "link") + " for writing: ");
    // Opening for writing through the link would have created the target, so its absence shows
    // that the link was not followed.
    EXPECT_FALSE(fileops::exists(dir / "target-of-link"));
    // A destination that cannot be created is a failure, not a silent success.
    expectError([&] { fileops::copy_file(from, dir / "no/such/dir/to"); }, 2,
                "Failed to open the file " + (dir / "no/such/dir/to") + " for writing: ");
}

TEST_F(FileopsTest, CopyFileUnopenableSourceRaises)
{
    // A socket exists and is no directory, but cannot be opened.
    std::string from = dir / "sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array. Strictly less leaves room for the terminating zero that
    // strcpy writes; a long temporary path stops the test here.
    ASSERT_LT(from.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, from.c_str());
    // Binding creates the socket's entry in the file system, which is what gives copy_file a
    // source that exists.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    expectError([&] { fileops::copy_file(from, dir / "to"); }, 2,
                "Failed to open the file " + from + ": ");
    // The source has to be opened before the destination is created, otherwise a failed copy would
    // leave an empty file behind.
    EXPECT_FALSE(fileops::exists(dir / "to"));
    ::close(fd);
}

TEST_F(FileopsTest, CopyFileData)
{
    std::string empty = dir.write("empty", "");
    std::string to = dir.write("to", "old contents");
    // An empty source gives no data to write, so the old contents vanish only because the
    // destination is truncated when opened.
    fileops::copy_file_data(empty, to);
    EXPECT_EQ("", readFile(to));
    std::string data(10000, 'q');
    fileops::copy_file_data(dir.write("data", data), to);
    EXPECT_EQ(data, readFile(to));

    expectError([&] { fileops::copy_file_data(dir / "none", to); }, 2,
                "Failed to open the file " + (dir / "none") + ": ");
    expectError([&] { fileops::copy_file_data(empty, dir / "no/dir"); }, 2,
                "Failed to open the file " + (dir / "no/dir") + " for writing: ");
    // Reading a directory fails at the first read.
    ::mkdir((dir / "d").c_str(), 0755);
    // Opening a directory for reading succeeds on Linux and the read then fails, which reaches the
    // read error as opposed to the open error.
    expectError([&] { fileops::copy_file_data(dir / "d", to); }, 2,
                "Failed to read the file " + (dir / "d") + ": ");
    // /dev/full can be opened but refuses writes with "no space left", so it reaches the write
    // error. The check is left out where the device is not available.
    if (::access("/dev/full", W_OK) == 0)
        expectError([&] { fileops::copy_file_data(dir / "data", "/dev/full"); }, 2,
                    "Failed to write to the file /dev/full: ");
}

TEST_F(FileopsTest, TouchEmptiesAndKeepsMode)
{
    std::string f = dir.write("f", "contents");
    ::chmod(f.c_str(), 0644);
    // Unlike the shell command of the same name, this touch empties an existing file.
    fileops::touch(f);
    EXPECT_EQ("", readFile(f));
    EXPECT_EQ(0644u, modeOf(f));
    fileops::touch(dir / "new");
    // Only the bits for group and others are tested: a new file must give them nothing, while the
    // owner's bits are left open.
    EXPECT_EQ(0u, modeOf(dir / "new") & 0077);
    expectError([&] { fileops::touch(dir / "no/new"); }, 2,
                "Failed to open the file " + (dir / "no/new") + " for writing: ");
}

// Names in the directory, sorted.
std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no defined order, so the names are sorted to make them comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Restores the umask however the test ends.
struct UmaskScope {
    // umask sets the new mask and returns the old one in a single call, so saved holds the value
    // the destructor needs.
    explicit UmaskScope(mode_t mask) : saved(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved); }
    mode_t saved;
};

TEST_F(FileopsTest, ReplaceFileGivesTheModeAsked)
{
    UmaskScope mask(022);
    // Without lessUmask the mode is applied as given, set-user-ID bit included. With it the umask
    // is taken off: 0666 & ~022 = 0644, while 0600 has no bits to lose.
    struct Case {
        mode_t mode;
        bool lessUmask;
        mode_t expected;
    } cases[] = {
        {0600, false, 0600},
        {0644, false, 0644},
        {0755, false, 0755},
        {0666, false, 0666},  // exactly, the umask notwithstanding
        {04755, false, 04755},
        {0666, true, 0644},
        {0600, true, 0600},
    };
    for (const Case& c : cases) {
        // The old file is longer and has mode 0640, which no row expects, so neither a leftover
        // tail nor an inherited mode can pass unnoticed.
        std::string f = dir.write("f", "old contents, longer than the new");
        ::chmod(f.c_str(), 0640);
        fileops::ReplaceOptions options;
        options.lessUmask = c.lessUmask;
        // The length 9 is given because the text holds a zero byte: 3 + 1 + 5. Without it the
        // string would end after "new", and the test would not show that zero bytes survive.
        fileops::replace_file(f, std::string("new\0bytes", 9), c.mode, options);
        EXPECT_EQ(std::string("new\0bytes", 9), readFile(f)) << std::oct << c.mode;
        EXPECT_EQ(c.expected, modeOf(f)) << std::oct << c.mode << " " << c.lessUmask;
        // The file must be alone in the directory, so the temporary is gone after a success.
        EXPECT_EQ(std::vector<std::string>{"f"}, namesIn(dir.path()));
    }
}

TEST_F(FileopsTest, ReplaceFileKeepsSetIdBitsOfANewOwner)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives a file away";
    std::string f = dir.write("f", "old");
    fileops::ReplaceOptions options;
    options.owner = 65534;
    options.group = 65534;
    // 06755 is 0755 with both set-id bits. A change of owner clears those bits, so the owner and
    // group have to be set first and the mode after them.
    fileops::replace_file(f, "new", 06755, options);
    struct stat st;
    ASSERT_EQ(0, ::stat(f.c_str(), &st));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
    EXPECT_EQ(06755u, modeOf(f)) << "a change of owner after the mode drops the set-id bits";
}

TEST_F(FileopsTest, ReplaceFileRenamesOnlyAWholeFile)
{
    struct Case {
        bool hidden;
        std::string prefix;  // of the temporary name
    } cases[] = {{false, "f."}, {true, ".f."}};
    for (const Case& c : cases) {
        std::string f = dir.write("f", "old");
        fileops::ReplaceOptions options;
        options.hiddenTemporary = c.hidden;
        std::vector<std::string> seen;
        // The hook runs between writing the temporary and renaming it. At that moment the old file
        // must be untouched and the temporary already complete, with its final mode, since the
        // rename makes it visible at once.
        options.beforeRename = [&] {
            EXPECT_EQ("old", readFile(f));
            for (const std::string& name : namesIn(dir.path())) {
                if (name == "f")
                    continue;
                seen.push_back(name);
                EXPECT_EQ(0u, name.find(c.prefix)) << name;
                EXPECT_EQ("new", readFile(dir / name));
                EXPECT_EQ(0644u, modeOf(dir / name));
            }
        };
        fileops::replace_file(f, "new", 0644, options);
        // One entry means that a single temporary existed and that the hook ran once; a second
        // call would add its name again.
        EXPECT_EQ(1u, seen.size()) << c.prefix;
        EXPECT_EQ("new", readFile(f));

        // A run stopped before the rename keeps the old file and no other.
        options.beforeRename = [] { throw std::runtime_error("stopped"); };
        // The exception passes through unchanged, and the temporary is deleted on the way out.
        EXPECT_THROW(fileops::replace_file(f, "newer", 0644, options), std::runtime_error);
        EXPECT_EQ("new", readFile(f));
        EXPECT_EQ(std::vector<std::string>{"f"}, namesIn(dir.path()));
    }
    expectError([&] { fileops::replace_file(dir / "no/f", "x", 0644); }, 2,
                "Failed to open the file " + (dir / "no/f") + " for writing: ");
}

TEST_F(FileopsTest, ReplaceFileCopyTakesEveryByte)
{
    // The size is 196615 bytes, seven more than three times 65536, so the copy cannot end on a
    // round block.
    std::string data(3 * 65536 + 7, '\0');
    // Steps of 7 pass through all 256 byte values, zero included, before the pattern repeats, so a
    // copy that treats some byte specially shows up.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    std::string from = dir.write("from", data);
    std::string to = dir.write("to", "old");
    // The destination comes first and the source second, the reverse of copy_file.
    fileops::replace_file_copy(to, from, 0750);
    EXPECT_EQ(data, readFile(to));
    EXPECT_EQ(0750u, modeOf(to));

    expectError([&] { fileops::replace_file_copy(to, dir / "missing", 0644); }, 2,
                "Failed to open the file " + (dir / "missing") + ": ");
    // A source that cannot be opened must leave the destination as it was and no temporary beside
    // it.
    EXPECT_EQ(data, readFile(to));
    EXPECT_EQ((std::vector<std::string>{"from", "to"}), namesIn(dir.path()));
}

TEST_F(FileopsTest, PrivateTempFileIsPrivateAndGoesWithTheObject)
{
    std::string first, second;
    {
        fileops::PrivateTempFile file;
        // create reports through its return value, 0 or an errno number, and does not throw for
        // the failures tested below.
        ASSERT_EQ(0, file.create(dir / "key.XXXXXX", "secret\n"));
        first = file.path();
        EXPECT_EQ(0, first.compare(0, (dir / "key.").size(), dir / "key."));
        // The six X characters are replaced in place, so the path keeps the length of the
        // template.
        EXPECT_EQ(first.size(), (dir / "key.XXXXXX").size());
        EXPECT_EQ(0600u, modeOf(first));
        EXPECT_EQ("secret\n", readFile(first));
        // A second file in the same object replaces the first.
        ASSERT_EQ(0, file.create(dir / "key.XXXXXX", ""));
        second = file.path();
        EXPECT_NE(first, second);
        EXPECT_FALSE(fileops::exists(first));
        EXPECT_TRUE(fileops::exists(second));
    }
    // The destructor has run at the end of the block and taken the second file with it.
    EXPECT_FALSE(fileops::exists(second));

    fileops::PrivateTempFile missing;
    EXPECT_EQ(ENOENT, missing.create(dir / "none/key.XXXXXX", "secret"));
    EXPECT_EQ("", missing.path());
    fileops::PrivateTempFile badTemplate;
    // A template without the closing X characters is rejected with EINVAL, and as with the missing
    // directory the path stays empty.
    EXPECT_EQ(EINVAL, badTemplate.create(dir / "key", "secret"));
    EXPECT_EQ("", badTemplate.path());
}

TEST_F(FileopsTest, SizesAreSixtyFourBit)
{
    std::string f = dir / "sparse";
    int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The sizes lie around 2^32. Cut to 32 bits, 4294967296 would read as 0 and 5000000000 as
    // 705032704. ftruncate makes a sparse file, so no gigabytes are written.
    const std::uint64_t sizes[] = {0, 4294967295ull, 4294967296ull, 5000000000ull};
    for (std::uint64_t size : sizes) {
        ASSERT_EQ(0, ::ftruncate(fd, static_cast<off_t>(size)));
        EXPECT_EQ(size, fileops::file_size(f));
    }
    ::close(fd);
    EXPECT_THROW(fileops::file_size(dir / "missing"), boost::filesystem::filesystem_error);
    EXPECT_THROW(fileops::last_write_time(dir / "missing"), boost::filesystem::filesystem_error);
    struct stat st;
    ::stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mtime, fileops::last_write_time(f));
}

TEST(PathSplitTest, Table)
{
    // The split is at the last slash and drops just that one, so "a//b" leaves "a/" as directory.
    // "/name" gives an empty directory, not "/", which differs from the POSIX dirname.
    const struct {
        const char* path;
        const char* base;
        const char* dir;
    } cases[] = {
        {"/var/log/file.log", "file.log", "/var/log"},
        {"name", "name", ""},
        {"/name", "name", ""},
        {"dir/", "", "dir"},
        {"", "", ""},
        {"/", "", ""},
        {"a//b", "b", "a/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.base, fileops::basename(c.path)) << c.path;
        EXPECT_EQ(c.base, fileops::filename(c.path)) << c.path;
        EXPECT_EQ(c.dir, fileops::dirname(c.path)) << c.path;
        EXPECT_EQ(c.dir, fileops::parent(c.path)) << c.path;
        EXPECT_EQ(c.path, fileops::copy_path(c.path));
    }
}

TEST(PathSplitTest, TrailingCharacter)
{
    // Appending adds the character only if the string does not already end in it, and so adds one
    // to an empty string. Stripping takes off the whole run at the end, which turns "///" into an
    // empty string.
    const struct {
        const char* in;
        const char* appended;
        const char* stripped;
    } cases[] = {
        {"", "/", ""}, {"/", "/", ""}, {"///", "///", ""}, {"a/b", "a/b/", "a/b"}, {"a//", "a//", "a"},
    };
    for (const auto& c : cases) {
        std::string s = c.in;
        appendIfMissing(s, '/');
        EXPECT_EQ(c.appended, s) << c.in;
        // Both functions change their argument in place, so the input has to be set again between
        // them.
        s = c.in;
        stripTrailing(s, '/');
        EXPECT_EQ(c.stripped, s) << c.in;
    }
}

TEST(HomeDirTest, LookupAndOverride)
{
    LogCapture log;
    std::string real = get_home_dir();
    struct passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(nullptr, me);
    EXPECT_EQ(me->pw_dir, real);
    // The log is emptied so that the lines checked next can only come from the direct lookup.
    log.clear();
    EXPECT_EQ(real, lookup_home_dir(::geteuid()));
    EXPECT_TRUE(log.has("DEBUG: get_home_dir: myUID=" + std::to_string(::geteuid()) + "\n"));
    EXPECT_TRUE(log.has("DEBUG: get_home_dir: passwdLine not NULL, get value " + real + "\n"));
    EXPECT_TRUE(log.has("DEBUG: get_home_dir: return " + real + "\n")) << log.text();

    TempDir home;
    // The override is kept outside this test, so it has to be lifted again below or later tests
    // would get a deleted directory.
    set_home_dir_override(home.path());
    EXPECT_EQ(home.path(), get_home_dir());
    set_home_dir_override("");
    EXPECT_EQ(real, get_home_dir());
}

TEST(HomeDirTest, UserWithoutEntryFallsBack)
{
    LogCapture log;
    // No account database has this id.
    std::string result = lookup_home_dir(static_cast<uid_t>(3999999999u));
    // The fallback depends on the machine: /root where it exists, otherwise the file system root.
    std::string expected = fileops::exists("/root") ? "/root" : "/";
    EXPECT_EQ(expected, result);
    EXPECT_TRUE(log.has("DEBUG: get_home_dir: passwdLine is NULL, return " + expected + "\n"))
        << log.text();
    EXPECT_TRUE(log.has("DEBUG: get_home_dir: myPWD=0\n")) << log.text();
}

}  // namespace

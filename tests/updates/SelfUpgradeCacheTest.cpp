/*
 * Checks when the program hands over to a newer copy of itself found in a cache directory. Each
 * case builds a cache with a shell script as the cached program, a digest file, and chosen modes
 * and owners, then calls switchToCachedVersion in a forked child. The child is needed because a
 * successful handover replaces the process. Its exit status tells whether the call returned,
 * raised an error or executed the copy, and the files left behind are checked afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "support/ForkedChild.h"
#include "support/TempDir.h"
#include "updates/SelfUpgrade.h"

namespace {

// Exit statuses of the child. The script ends with 0 when it is executed, so the ways of coming
// back from the call need other values.
enum Outcome { RETURNED = 10, FAILED = 20, EXECUTED = 0 };

// What the start finds in the self-upgrade cache.
struct CacheCase {
    const char* what;
    const char* version;  // printed by the cached program; "" prints nothing
    // If false, the digest file holds 32 zeros instead of the program's digest, unless md5sumText
    // replaces the content altogether.
    bool rightDigest;
    mode_t dirMode;
    bool runningFromCache;
    const char* md5sumText;  // null: the cached program's digest
    Outcome outcome;
    bool cachedKept;
    mode_t fileMode = 0500;
    // Owned by another user (needs root, so only in the sandbox).
    bool foreignProgram = false;
    bool foreignDir = false;
    // A script without "#!": the shell runs it, exec refuses it.
    bool noInterpreterLine = false;
};

// Only a copy of the same or an older version is deleted. One refused for its digest, mode, owner
// or missing answer stays, and so does an older one that is itself the running program. The
// versions 3.17.24 and 3.17.25 lie on both sides of the line between returning and executing.
const CacheCase cases[] = {
    {"newer copy", "3.17.25", true, 0700, false, nullptr, EXECUTED, true},
    {"same version", "3.17.24", true, 0700, false, nullptr, RETURNED, false},
    {"older version", "3.16.9", true, 0700, false, nullptr, RETURNED, false},
    {"digest mismatch", "9.0", false, 0700, false, nullptr, RETURNED, true},
    {"no version answer", "", true, 0700, false, nullptr, RETURNED, true},
    {"group-writable cache", "9.0", true, 0770, false, nullptr, RETURNED, true},
    {"world-writable cache", "9.0", true, 0707, false, nullptr, RETURNED, true},
    {"already running from it", "3.0", true, 0700, true, nullptr, RETURNED, true},
    {"empty md5sum file", "9.0", true, 0700, false, "  \n", RETURNED, true},
    {"stale md5sum file", "9.0", true, 0700, false, "d41d8cd98f00b204e9800998ecf8427e", RETURNED, true},
    {"group-writable program", "9.0", true, 0700, false, nullptr, RETURNED, true, 0570},
    {"world-writable program", "9.0", true, 0700, false, nullptr, RETURNED, true, 0507},
    {"program of another user", "9.0", true, 0700, false, nullptr, RETURNED, true, 0500, true, false},
    {"cache of another user", "9.0", true, 0700, false, nullptr, RETURNED, true, 0500, false, true},
    {"newer copy that cannot be executed", "3.17.25", true, 0700, false, nullptr, FAILED, true, 0500, false, false,
     true},
};

const uid_t NOBODY = 65534;

// Runs only the cases whose ownership setting matches the argument, so the ones that need chown
// stay apart from those any user can run.
void checkCases(bool foreign)
{
    for (const CacheCase& c : cases) {
        if ((c.foreignProgram || c.foreignDir) != foreign)
            continue;
        TempDir dir;
        std::string cache = dir / "cache";
        ASSERT_EQ(0, ::mkdir(cache.c_str(), 0700));
        std::string cached = cache + "/" + SelfUpgrade::defaultBinaryName();
        std::string marker = dir / "executed";
        // The script answers the version question with a space around the number and a newline, so
        // the reader has to trim it. Called in any other way, it writes its path, arguments and
        // password variable to the marker, one per line.
        std::string script = std::string(c.noInterpreterLine ? "" : "#!/bin/sh\n") +
                             "if [ \"$1\" = --print-version-of-this-binary ]; then\n"
                             "  [ -n '" + std::string(c.version) + "' ] && echo ' " + c.version +
                             " '\n  exit 0\nfi\n"
                             "printf '%s\\n' \"$0\" \"$@\" \"pw=$QM_PROXY_PASSWORD\" > '" + marker + "'\n";
        dir.write("cache/" + SelfUpgrade::defaultBinaryName(), script);
        ASSERT_EQ(0, ::chmod(cached.c_str(), c.fileMode));
        std::string digest = c.rightDigest ? md5FileHex(cached) : std::string(32, '0');
        dir.write("cache/" + SelfUpgrade::defaultBinaryName() + ".md5sum",
                  c.md5sumText ? c.md5sumText : digest);
        // The mode is applied after the files are written, and by chmod because the umask would
        // filter the mode given to mkdir.
        ASSERT_EQ(0, ::chmod(cache.c_str(), c.dirMode));
        if (c.foreignProgram) {
            ASSERT_EQ(0, ::chown(cached.c_str(), NOBODY, NOBODY)) << c.what;
        }
        if (c.foreignDir) {
            ASSERT_EQ(0, ::chown(cache.c_str(), NOBODY, NOBODY)) << c.what;
        }

        // The fork also keeps the changes to the static argument lists and the environment out of
        // the following cases.
        ForkedChild start([&](ForkedChild&) {
            Log::reset();
            Log::stderr_level = -1;
            std::string program = c.runningFromCache ? cached : "/usr/sbin/qi";
            SelfUpgrade::programArguments = {program, "--proxy-pass=s3cret", "--source", "/srv/a b"};
            SelfUpgrade::restartArguments = {program, "--source", "/srv/a b"};
            SelfUpgrade::handoverPassword = "s3cret";
            try {
                SelfUpgrade::switchToCachedVersion(cache);
            } catch (error& e) {
                // Raised, the failure names its reason, and the password
                // meant for the new program is gone again.
                if (e.getText().find("Can't re-run Quillomat: ") == std::string::npos || std::getenv("QM_PROXY_PASSWORD"))
                    return static_cast<int>(FAILED) + 1;
                return static_cast<int>(FAILED);
            }
            return static_cast<int>(RETURNED);
        });
        EXPECT_EQ(c.outcome, start.wait()) << c.what;
        EXPECT_EQ(c.outcome == EXECUTED, fileops::exists(marker)) << c.what;
        if (c.outcome == EXECUTED) {
            // The restart arguments follow the cached path, the space in "/srv/a b" does not split
            // the argument, and the password arrives through the environment alone.
            EXPECT_EQ(cached + "\n--source\n/srv/a b\npw=s3cret\n", readFile(marker)) << c.what;
        }
        EXPECT_EQ(c.cachedKept, fileops::exists(cached)) << c.what;
        EXPECT_TRUE(fileops::exists(cached + ".md5sum")) << c.what;
    }
}

TEST(SelfUpgradeCacheTest, StartUsesOnlyAVerifiedNewerCopy)
{
    checkCases(false);
}

TEST(SelfUpgradeCacheTest, SandboxedCopiesOfAnotherOwnerAreNotUsed)
{
    // Giving files to another user needs root, so without it the cases could not be set up.
    ASSERT_EQ(0u, ::geteuid()) << "the sandbox runs as root";
    checkCases(true);
}

TEST(SelfUpgradeCacheTest, MissingCacheIsCreatedPrivate)
{
    TempDir dir;
    std::string cache = dir / "var/cache/quintarel_installer";
    ::umask(022);
    Log::reset();
    Log::stderr_level = -1;
    SelfUpgrade::switchToCachedVersion(cache);
    struct stat st;
    ASSERT_EQ(0, ::stat(cache.c_str(), &st));
    // With the umask of 022, a directory created with the usual 0777 would end as 0755. The exact
    // 0700 shows that the mode was asked for explicitly.
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(cache + "/", SelfUpgrade::cacheDirectory(cache));
    Log::reset();
}

}  // namespace

/*
 * Runs the rpm and APT key managers against gpg, rpm and shell commands and checks what they leave
 * behind: temporary key files, rpm database entries and keyring files. The first two tests work on
 * temporary directories and a gpg home, and steer the import through the file template and command
 * prefix given to the constructor. The fixture's tests change the system's rpm database and APT
 * keys, so SetUp stops them unless the sandbox variable is set. Installed keys are read back
 * through rpm and matched with keySummaryNames.
 */
#include <gtest/gtest.h>

#include <glob.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/error.h"
#include "common/fileops.h"
#include "install/GpgKeyManager.h"
#include "install/RpmFixture.h"
#include "support/TempDir.h"

namespace {

const char* const MAKER = "Tarvo Team <packages@tarvo.example>";
const char* const MAKER_OTHER = "Tarvo Team <security@tarvo.example>";

size_t filesMatching(const std::string& pattern)
{
    glob_t found;
    // With no match glob returns an error code instead of an empty list, so a nonzero result
    // counts as 0 files. A directory that can't be read gives 0 as well.
    size_t n = ::glob(pattern.c_str(), 0, nullptr, &found) == 0 ? found.gl_pathc : 0;
    ::globfree(&found);
    return n;
}

TEST(GpgKeyManager, KeyFileHoldsTheKeyAndIsGoneOnEveryPath)
{
    LogCapture log;
    TempDir dir;
    std::string keyTemplate = dir / "gpg.public.key.XXXXXXXX";
    std::string copy = dir / "copy";
    // The "importer" copies the key file, so the test sees what it was given.
    YumGpgKeyManager copying(keyTemplate, "sh -c 'cat \"$0\" > " + copy + "' ");
    // The key file's path lands after the command prefix and so becomes $0 of the sh -c script.
    // The space that ends the prefix keeps the two apart.
    copying.importKey("KEY TEXT");
    EXPECT_EQ("KEY TEXT\n", readFile(copy));
    // An empty key still goes through the importer: one newline is added to the text, so "KEY
    // TEXT" arrives as "KEY TEXT\n" and "" as "\n".
    copying.importKey("");
    EXPECT_EQ("\n", readFile(copy));
    EXPECT_EQ(0u, filesMatching(dir / "gpg.public.key.*"));

    // This importer prints a word and exits with 2, so the test can tell that the command's output
    // reaches the error text.
    YumGpgKeyManager failing(keyTemplate, "sh -c 'echo refused; exit 2' ");
    try {
        failing.importKey("KEY");
        ADD_FAILURE() << "a failed import passed";
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("refused"));
    }
    EXPECT_EQ(0u, filesMatching(dir / "gpg.public.key.*"));

    // The command "true" would succeed, so the error expected here can only come from making the
    // key file in a directory that does not exist.
    YumGpgKeyManager nowhere(dir / "missing/gpg.public.key.XXXXXXXX", "true ");
    try {
        nowhere.importKey("KEY");
        ADD_FAILURE() << "no key file, yet no error";
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
        EXPECT_NE(std::string::npos,
                  e.getText().find("Can not create temporary file to store gpg public key: No such file"));
    }
}

TEST(GpgKeyManager, KeyNamesAsRpmWritesThem)
{
    const char* const uid = "Tarvo Team <packages@tarvo.example>";
    // Two summary forms match, "gpg(UID)" and "UID public key". The comparison is case-sensitive,
    // and the bare user ID is not enough.
    EXPECT_TRUE(keySummaryNames("gpg(Tarvo Team <packages@tarvo.example>)", uid));
    EXPECT_TRUE(keySummaryNames("Tarvo Team <packages@tarvo.example> public key", uid));
    EXPECT_FALSE(keySummaryNames("gpg(tarvo team <packages@tarvo.example>)", uid));
    EXPECT_FALSE(keySummaryNames("Tarvo Team <packages@tarvo.example>", uid));

    GpgHome home;
    home.makeKey(MAKER);
    std::string id = sh(home.gpg() + " --with-colons --list-keys '" + MAKER + "' | awk -F: '/^pub/ {print $5}'");
    // Field 5 of gpg's pub record is the 16-digit key ID, and rpm uses its last 8 digits in lower
    // case as the version: 0123456789ABCDEF gives 89abcdef. An ID shorter than 8 characters would
    // make substr throw.
    std::string expected = id.substr(8, 8);
    for (char& c : expected)
        c = static_cast<char>(tolower(c));
    EXPECT_EQ(expected, rpmKeyVersion(home.exportKey(MAKER)));
    EXPECT_EQ("", rpmKeyVersion("no key at all"));
}

class GpgKeysSandboxed : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps googletest from running the test body, so without the
        // variable no rpm command is started. Only an unset variable fails; an empty one passes.
        ASSERT_TRUE(std::getenv("TARVO_IN_SANDBOX")) << "changes the rpm database and the APT keyring";
        sh("rpm --initdb");
    }
    static std::vector<std::string> installedKeys()
    {
        std::vector<std::string> keys;
        std::string out;
        try {
            // The doubled backslash leaves \n for rpm to expand, which puts each summary on its
            // own line. rpm exits with an error when no such package is installed.
            out = sh("rpm -q gpg-pubkey --qf '%{Summary}\\n'");
        } catch (const std::exception&) {
            return keys;  // none installed
        }
        size_t start = 0;
        // A line counts only when a newline ends it: "A\nB\n" gives A and B, and text after the
        // last newline would be dropped.
        for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            keys.push_back(out.substr(start, end - start));
        return keys;
    }
    static bool has(const std::vector<std::string>& keys, const std::string& uid)
    {
        for (const std::string& k : keys)
            if (keySummaryNames(k, uid))
                return true;
        return false;
    }
    static int count(const std::vector<std::string>& keys, const std::string& uid)
    {
        int n = 0;
        // The bool adds 0 or 1, so two keys with the same user ID show up as 2, which has() could
        // not tell from one.
        for (const std::string& k : keys)
            n += keySummaryNames(k, uid);
        return n;
    }
};

TEST_F(GpgKeysSandboxed, RpmImportReplacesOldMakerKeysOnlyAfterTheNewOneIsIn)
{
    LogCapture log;
    GpgHome oldKeys, newKeys, others;
    oldKeys.makeKey(MAKER);
    oldKeys.makeKey(MAKER_OTHER);
    newKeys.makeKey(MAKER);
    // Differs from the maker's user ID in letter case alone, so it must survive the replacement
    // below.
    others.makeKey("tarvo team <packages@tarvo.example>");
    others.makeKey("Somebody Else <else@example.org>");
    TempDir dir;
    std::string keyFile = dir.write("old.asc", oldKeys.exportKey(MAKER) + oldKeys.exportKey(MAKER_OTHER));
    sh("rpm --import '" + dir.write("a.asc", oldKeys.exportKey(MAKER)) + "'");
    sh("rpm --import '" + dir.write("b.asc", oldKeys.exportKey(MAKER_OTHER)) + "'");
    sh("rpm --import '" + dir.write("c.asc", others.exportKey("tarvo team")) + "'");
    sh("rpm --import '" + dir.write("d.asc", others.exportKey("Somebody Else")) + "'");

    YumGpgKeyManager manager;
    // Four keys are installed by now, but the lower-case one and the unrelated one are not the
    // maker's.
    EXPECT_EQ(2u, manager.findInstalledTarvoKeys().size());

    // A key rpm refuses: an error, and the old maker keys stay.
    EXPECT_THROW(manager.importKey("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\ngarbage\n"), error);
    std::vector<std::string> keys = installedKeys();
    EXPECT_EQ(1, count(keys, MAKER));
    EXPECT_TRUE(has(keys, MAKER_OTHER));

    manager.importKey(newKeys.exportKey(MAKER));
    keys = installedKeys();
    EXPECT_EQ(1, count(keys, MAKER)) << "only the new maker key";
    EXPECT_FALSE(has(keys, MAKER_OTHER));
    EXPECT_TRUE(has(keys, "tarvo team <packages@tarvo.example>")) << "letter case counts";
    EXPECT_TRUE(has(keys, "Somebody Else <else@example.org>"));
    // The old and new keys share one user ID, so the count above can't tell which of them is left.
    // The version comes from the key ID and can.
    std::string newVersion = rpmKeyVersion(newKeys.exportKey(MAKER));
    EXPECT_NE(std::string::npos, sh("rpm -q gpg-pubkey --qf '%{Version}\\n'").find(newVersion));

    // The same key again stays installed.
    manager.importKey(newKeys.exportKey(MAKER));
    EXPECT_EQ(1, count(installedKeys(), MAKER));
    EXPECT_EQ(0u, filesMatching("/tmp/gpg.public.key.*"));
}

TEST_F(GpgKeysSandboxed, AptKeyIsAKeyringFileOfItsOwn)
{
    LogCapture log;
    GpgHome keys;
    keys.makeKey(MAKER);
    TempDir dir;
    // The test makes no keyrings directory, so the import has to create it along with the file.
    std::string keyring = dir / "keyrings/product.asc";
    const std::string globalBefore = readFile("/etc/apt/trusted.gpg");
    AptGpgKeyManager(keyring).importKey(keys.exportKey(MAKER));
    EXPECT_EQ(0644, permissionsOf(keyring));
    EXPECT_NE(std::string::npos, sh("gpg --show-keys '" + keyring + "' 2>/dev/null").find(MAKER));
    EXPECT_EQ(globalBefore, readFile("/etc/apt/trusted.gpg")) << "the key went into APT's global keyring";

    try {
        // No ordinary file can be created in /proc, even by root, so the write fails whatever user
        // runs the test.
        AptGpgKeyManager("/proc/product.asc").importKey(keys.exportKey(MAKER));
        ADD_FAILURE() << "written into /proc";
    } catch (const error& e) {
        EXPECT_EQ(4, e.e_class);
        EXPECT_NE(std::string::npos, e.getText().find("Can't write the keyring /proc/product.asc"));
    }
}

}  // namespace

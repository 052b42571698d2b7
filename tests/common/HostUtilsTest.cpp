/*
 * Checks the helpers that send mail, search a file for a line, print addresses, measure free disk
 * space and judge the host name. The fixtures build on one that resets the static log around each
 * test and lets the test read what was logged. Mail goes to a small script placed first on PATH,
 * which records what it was given. The disk and host name tests mount file systems or rewrite
 * files in /etc, so they are skipped outside the sandbox. Derived fixtures call the base SetUp
 * first and the base TearDown last.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/HostUtils.h"
#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

// Log keeps its state in static members, so it is reset before and after each test; otherwise text
// from one test could satisfy a search in the next.
class QuietLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
    }
    void TearDown() override { Log::reset(); }
    std::string logged() const { return Log::pending.str(); }
};

// ---- result mail -------------------------------------------------------

// A stand-in mail program first on PATH that records its arguments (one per
// NUL-terminated piece) and its standard input, then exits with MAIL_EXIT.
class SendMailTest : public QuietLog {
protected:
    void SetUp() override
    {
        QuietLog::SetUp();
        const char* path = std::getenv("PATH");
        // The value is copied because a later setenv may invalidate the pointer from getenv. An
        // unset PATH gives a null pointer, from which a string must not be built.
        old_path = path ? path : "";
        ::mkdir((dir / "bin").c_str(), 0755);
        // The arguments end in zero bytes because a subject may itself contain blanks or newlines,
        // while an argument cannot contain a zero byte. Input is read unless MAIL_SKIP_INPUT is
        // set, and the exit status is 0 unless MAIL_EXIT says otherwise.
        std::string script = "#!/bin/sh\n"
                             "printf '%s\\0' \"$@\" > '" + dir.path() + "/args'\n"
                             "if [ -z \"$MAIL_SKIP_INPUT\" ]; then cat > '" + dir.path() + "/body'; fi\n"
                             "exit ${MAIL_EXIT:-0}\n";
        dir.write("bin/mail", script);
        ::chmod((dir / "bin/mail").c_str(), 0755);
        usePath(dir / "bin");
    }
    void TearDown() override
    {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("MAIL_EXIT");
        ::unsetenv("MAIL_SKIP_INPUT");
        QuietLog::TearDown();
    }
    // The old path stays behind the new entry, so the script still finds cat.
    void usePath(const std::string& first) { ::setenv("PATH", (first + ":" + old_path).c_str(), 1); }
    std::vector<std::string> args() const
    {
        std::string raw = readFile(dir / "args");
        std::vector<std::string> out;
        size_t start = 0;
        // Each zero byte closes a piece, so empty arguments survive. For "-s", an empty subject
        // and "admin", the zeros at 2 and 3 give "-s" and "", and the third piece starts at 4.
        for (size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1)
            out.push_back(raw.substr(start, nul - start));
        return out;
    }

    TempDir dir;
    std::string old_path;
};

TEST_F(SendMailTest, SubjectAndRecipientReachMailAsSingleArguments)
{
    // No such file exists at first. It appears only if a shell runs the touch commands hidden in
    // the second subject.
    const std::string marker = dir / "injected";
    // The second subject mixes command substitution, a semicolon, quotes, a backslash, a newline
    // and a text that looks like an option; the third is empty and must still arrive as an
    // argument of its own.
    const std::vector<std::string> subjects = {
        "The Panel was successfully updated at host.example.com",
        "Failed to update the Panel at x$(touch " + marker + ")`touch " + marker + "`;touch " +
            marker + " 'q\" * \\ \n-s",
        "",
    };
    for (const std::string& subject : subjects) {
        SCOPED_TRACE(subject);
        sendMail("admin@example.com", subject, "line 1\nline 2\n");
        EXPECT_EQ(args(), (std::vector<std::string>{"-s", subject, "admin@example.com"}));
        EXPECT_EQ(readFile(dir / "body"), "line 1\nline 2\n");
    }
    EXPECT_NE(::access(marker.c_str(), F_OK), 0) << "a shell interpreted the subject";
    EXPECT_EQ(logged().find(text("err_send_mail")), std::string::npos);
}

TEST_F(SendMailTest, LargeBodyArrivesWhole)
{
    std::string body;
    // A million bytes are more than a Linux pipe holds by default, so the body has to be written
    // in several parts while the script reads.
    for (int i = 0; body.size() < 1000000; ++i)
        body += "report line " + std::to_string(i) + "\n";
    sendMail("root", "s", body);
    EXPECT_EQ(readFile(dir / "body"), body);
}

TEST_F(SendMailTest, FailingMailIsLoggedNotRaised)
{
    ::setenv("MAIL_EXIT", "3", 1);
    // Exit status 3 from the mail program must not reach the caller as an exception; the log entry
    // is the sole sign of it.
    EXPECT_NO_THROW(sendMail("root", "s", "body"));
    EXPECT_NE(logged().find(text("err_send_mail")), std::string::npos) << logged();
}

TEST_F(SendMailTest, MailThatQuitsWithoutReadingDoesNotKillTheCaller)
{
    ::setenv("MAIL_EXIT", "1", 1);
    ::setenv("MAIL_SKIP_INPUT", "1", 1);
    // 4 << 20 is 4194304 bytes, too much for the pipe, so the sender is still writing when the
    // script quits. Writing to a pipe without a reader raises SIGPIPE, which ends a process that
    // does not handle it.
    sendMail("root", "s", std::string(4 << 20, 'x'));
    EXPECT_NE(logged().find(text("err_send_mail")), std::string::npos);
}

TEST_F(SendMailTest, MissingMailProgramPrintsTheMailOnStandardError)
{
    ::mkdir((dir / "empty").c_str(), 0755);
    ::setenv("PATH", (dir / "empty").c_str(), 1);
    ::testing::internal::CaptureStderr();
    // PATH now holds just an empty directory, so no mail program is found and the mail is printed
    // so that its content is not lost.
    sendMail("root", "Subject with blanks", "the body");
    std::string err = ::testing::internal::GetCapturedStderr();
    const std::string head = "Can't run mail command, mail not sent.\nMail cmd failed: ";
    ASSERT_EQ(err.find(head), 0u) << err;
    // This cuts out the rest of the line after head: the length is the position of the next
    // newline minus the length of head.
    std::string command = err.substr(head.size(), err.find('\n', head.size()) - head.size());
    EXPECT_NE(command.find("mail"), std::string::npos) << command;
    EXPECT_NE(command.find("Subject with blanks"), std::string::npos) << command;
    EXPECT_NE(err.find("\nThe body of mail:\nthe body\n"), std::string::npos) << err;
    // This case is told on standard error alone, in contrast to a mail program that runs and
    // fails.
    EXPECT_EQ(logged().find(text("err_send_mail")), std::string::npos);
}

// ---- lines of a file ---------------------------------------------------

TEST_F(QuietLog, FileContainsLineComparesTrimmedLines)
{
    TempDir dir;
    // The lines carry blanks, a tab, a carriage return, an empty line and a last line without a
    // newline, one hazard each for the comparison.
    std::string path = dir.write("list", "  alpha  \n\tbeta\r\n\ngamma delta\nlast-no-newline");
    // Both sides are trimmed, so " beta " matches the line with the tab and carriage return. The
    // whole line has to match, case included: "gamma" is just a part of one, and an empty text
    // finds the blank line.
    const struct {
        const char* text;
        bool found;
    } cases[] = {
        {"alpha", true},        {" beta ", true},  {"gamma delta", true}, {"gamma", false},
        {"last-no-newline", true}, {"", true},    {"ALPHA", false},      {"delta", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileContainsLine(path, c.text), c.found) << "'" << c.text << "'";

    std::string no_blank = dir.write("dense", "a\nb\n");
    // The newline at the end of the file closes the line "b" and does not start another, empty
    // one.
    EXPECT_FALSE(fileContainsLine(no_blank, ""));
}

TEST_F(QuietLog, FileContainsLineOnMissingFileRaisesSystemError)
{
    TempDir dir;
    try {
        fileContainsLine(dir / "missing", "x");
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.e_class, 4);
        EXPECT_EQ(e.rep, 1);
        EXPECT_EQ(e.sys, 1);
        EXPECT_EQ(e.supp, 2);
        // getText adds a newline after the formatted message.
        EXPECT_EQ(e.getText(),
                  formatText("err_fileread1", {dir / "missing", std::strerror(ENOENT)}) + "\n");
    }
}

// ---- addresses ---------------------------------------------------------

TEST(HostUtilsTest, IpAddressTextOfEachFamily)
{
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    inet_pton(AF_INET, "192.0.2.10", &sin.sin_addr);
    struct sockaddr_in6 sin6;
    std::memset(&sin6, 0, sizeof(sin6));
    sin6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8::ff:1", &sin6.sin6_addr);

    // The entry is filled in by hand, so the test needs no resolver; just the family, the address
    // and its length are set.
    struct addrinfo entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.ai_family = AF_INET;
    entry.ai_addr = reinterpret_cast<struct sockaddr*>(&sin);
    entry.ai_addrlen = sizeof(sin);
    EXPECT_EQ(ipAddressText(entry), "192.0.2.10");

    entry.ai_family = AF_INET6;
    entry.ai_addr = reinterpret_cast<struct sockaddr*>(&sin6);
    entry.ai_addrlen = sizeof(sin6);
    EXPECT_EQ(ipAddressText(entry), "2001:db8::ff:1");

    // The address still points to the IPv6 structure, so the family alone leads to the error.
    // AF_UNIX has the value 1 on Linux, hence the number in the text.
    entry.ai_family = AF_UNIX;
    try {
        ipAddressText(entry);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(e.getText(), "Unknown protocol family 1\n");
        EXPECT_EQ(e.e_class, 0);
    }
}

// ---- free space --------------------------------------------------------

// Small tmpfs mounts of known size; mounting needs the sandbox.
class DiskSpaceTest : public QuietLog {
protected:
    void SetUp() override
    {
        QuietLog::SetUp();
        // Skipping ends SetUp and leaves out the test body, but TearDown still runs; with no
        // mounts recorded it has nothing to undo.
        if (!PrivateNetwork::inSandbox())
            GTEST_SKIP() << "needs the sandbox";
    }
    std::string mountTmpfs(const std::string& name, const std::string& size)
    {
        std::string path = dir / name;
        ::mkdir(path.c_str(), 0755);
        // The function returns a path, so it cannot use the ASSERT macros, which need a void
        // function. An exception stops the test instead.
        if (::mount("tarvo-test", path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            throw std::runtime_error("mount failed: " + std::string(std::strerror(errno)));
        // A path is recorded only after its mount succeeded, so TearDown detaches nothing else.
        mounts.push_back(path);
        return path;
    }
    void TearDown() override
    {
        // The last mount goes first. This happens before dir is destroyed, so the mounts are
        // detached by the time the directory goes away.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            ::umount2(it->c_str(), MNT_DETACH);
        QuietLog::TearDown();
    }
    TempDir dir;
    std::vector<std::string> mounts;
};

TEST_F(DiskSpaceTest, SandboxedFreeSpaceIsExactForSmallAndHugeFileSystems)
{
    // 256 blocks of 4 KiB: rounding blocks down to units of 1024 first would give 0.
    EXPECT_EQ(freeDiskSpaceKb(mountTmpfs("small", "1m")), 1024u);
    // Beyond 4 TiB a 32-bit KiB count wraps.
    EXPECT_EQ(freeDiskSpaceKb(mountTmpfs("huge", "8t")), 8ull << 30);

    // A path that cannot be examined counts as 0 KiB free, and the reason goes to the log.
    EXPECT_EQ(freeDiskSpaceKb(dir / "missing"), 0u);
    EXPECT_NE(logged().find(text("err_get_free_space") + std::strerror(ENOENT)), std::string::npos);
}

TEST_F(DiskSpaceTest, SandboxedReportGroupsDirectoriesByFileSystem)
{
    std::string one = mountTmpfs("one", "1m");
    std::string two = mountTmpfs("two", "4m");
    ::mkdir((one + "/sub").c_str(), 0755);
    std::string missing = dir / "missing";

    // The order of the input decides: two comes first, so its file system leads the result, and
    // one/sub joins the group of one. The missing directory is logged and left out.
    std::vector<FilesystemSpace> spaces = freeSpaceByFilesystem({two, one, missing, one + "/sub"});
    ASSERT_EQ(spaces.size(), 2u);
    EXPECT_EQ(spaces[0].directories, std::vector<std::string>{two});
    EXPECT_EQ(spaces[0].available_kb, 4096u);
    EXPECT_EQ(spaces[1].directories, (std::vector<std::string>{one, one + "/sub"}));
    EXPECT_EQ(spaces[1].available_kb, 1024u);
    EXPECT_NE(logged().find(text("err_get_free_space")), std::string::npos);

    const std::string head = text("diskspace_page_required_in_dirs");

    // The second file system is 904 KiB short; a requirement of 0 gets no line.
    DiskSpaceRequirements required = {{one, 512}, {one + "/sub", 0}, {two, 5000}, {missing, 100}};
    std::ostringstream out;
    // Requirements are in KiB and the report divides by 1024, so 512 prints as 0.5. For two, 5000
    // against 4096 leaves 904 KiB short, and one file system short of space makes the whole result
    // false.
    EXPECT_FALSE(diskSpaceReport(required, out));
    EXPECT_EQ(out.str(), head + formatText("diskspace_page_dir_required", {one, 0.5}) +
                             formatText("diskspace_page_total_required", {0.5, 1.0}) + "\n" + head +
                             formatText("diskspace_page_dir_required", {two, 5000 / 1024.0}) +
                             formatText("diskspace_page_total_required", {5000 / 1024.0, 4.0}) +
                             formatText("diskspace_page_need_free", {904 / 1024.0}) + "\n");

    // Exactly the available space is enough.
    required[two] = 4096;
    std::ostringstream fits;
    EXPECT_TRUE(diskSpaceReport(required, fits));
    // The message holds a number in place of its % sign, so the search uses the literal part
    // before it.
    const std::string need_free = text("diskspace_page_need_free");
    EXPECT_EQ(fits.str().find(need_free.substr(0, need_free.find('%'))), std::string::npos)
        << fits.str();
}

// ---- host name ---------------------------------------------------------

// A private network and host name, with /etc/hosts and the resolver set for
// the test (the sandbox's /etc is a throw-away overlay; restored anyway).
class HostnameTest : public QuietLog {
protected:
    void SetUp() override
    {
        QuietLog::SetUp();
        if (!PrivateNetwork::inSandbox())
            GTEST_SKIP() << "needs the sandbox";
        // The network is created only after the sandbox check, so a null net tells TearDown that
        // no file in /etc was changed.
        net.reset(new PrivateNetwork);
        saved_hosts = readFile("/etc/hosts");
        saved_resolv = readFile("/etc/resolv.conf");
        // Nothing answers on 127.0.0.1: unknown names fail at once.
        replace("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n");
    }
    void TearDown() override
    {
        if (!net)
            return QuietLog::TearDown();
        replace("/etc/hosts", saved_hosts);
        replace("/etc/resolv.conf", saved_resolv);
        QuietLog::TearDown();
    }
    static void replace(const char* path, const std::string& content)
    {
        // The new content is written beside the target, because a rename cannot cross file
        // systems. The inner block closes the stream first, so the content is flushed before the
        // file gets its final name.
        std::string tmp = std::string(path) + ".tarvo-test";
        {
            std::ofstream out(tmp.c_str(), std::ios::binary | std::ios::trunc);
            out << content;
        }
        ASSERT_EQ(::rename(tmp.c_str(), path), 0);
    }
    void host(const std::string& name, const std::string& hosts_lines)
    {
        net->hostname(name);
        // localhost is kept in each version of the file; the tests add just the line for the name
        // they try out.
        replace("/etc/hosts", "127.0.0.1 localhost\n" + hosts_lines);
    }
    void withEth0()
    {
        net->veth("eth0", "peer0");
        net->address("eth0", "192.0.2.10/24");
    }
    static std::string checkFailure()
    {
        try {
            checkHostname();
        } catch (const error& e) {
            EXPECT_EQ(e.e_class + e.rep + e.sys + e.supp, 0);
            return e.getText();
        }
        // This text stands for success, so a caller that expects a failure shows it as a readable
        // mismatch.
        return "no error";
    }

    std::unique_ptr<PrivateNetwork> net;
    std::string saved_hosts, saved_resolv;
};

TEST_F(HostnameTest, SandboxedNameOfThisHostPassesAndGivesTheFqdn)
{
    withEth0();
    host("web1", "192.0.2.10 web1.example.test web1\n");
    EXPECT_NO_THROW(checkHostname());
    EXPECT_NE(logged().find("Checking hostname: 'web1' is resolved to 192.0.2.10\n"), std::string::npos)
        << logged();
    EXPECT_NE(logged().find("Checking hostname is successful.\n"), std::string::npos);
    // The first name after the address in /etc/hosts is the canonical one, so the full name comes
    // back although the host is called web1.
    EXPECT_EQ(getFqdn(), "web1.example.test");
    EXPECT_EQ(getHostnameForUse(), "web1.example.test");
}

TEST_F(HostnameTest, SandboxedCheckFailures)
{
    withEth0();

    // The name resolves, but no interface here holds that address, so the bind fails with
    // EADDRNOTAVAIL.
    host("web2", "198.51.100.99 web2.example.test web2\n");
    EXPECT_EQ(checkFailure(), std::string("Unable to bind to the socket: ") + std::strerror(EADDRNOTAVAIL) +
                                  "\n(hostname='web2', ip=198.51.100.99)\n");

    host("nowhere", "");
    std::string unresolved = checkFailure();
    EXPECT_EQ(unresolved.find("Can't detect host nowhere IPv4/IPv6 addresses: "), 0u) << unresolved;
    // The host-name warning that shows these is translated, and so are they.
    Messages().setLocale("de_DE.UTF-8");
    // Both German texts are collected before the locale is set back and are compared afterwards.
    std::string german = checkFailure();
    host("web2", "198.51.100.99 web2.example.test web2\n");
    std::string germanBind = checkFailure();
    Messages().setLocale("en_US");
    EXPECT_EQ(german.find("Die IPv4/IPv6-Adressen des Hosts nowhere können nicht ermittelt werden: "), 0u) << german;
    EXPECT_EQ(germanBind, std::string("Der Socket kann nicht gebunden werden: ") + std::strerror(EADDRNOTAVAIL) +
                              "\n(hostname='web2', ip=198.51.100.99)\n");

    // Something already holds the port on the host's address.
    host("web1", "192.0.2.10 web1\n");
    int busy = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sin;
    std::memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    // This has to be the port that checkHostname binds; with another one there would be no
    // conflict and checkFailure would return "no error".
    sin.sin_port = htons(33333);
    inet_pton(AF_INET, "192.0.2.10", &sin.sin_addr);
    ASSERT_EQ(::bind(busy, reinterpret_cast<struct sockaddr*>(&sin), sizeof(sin)), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    EXPECT_EQ(checkFailure(), std::string("Unable to bind to the socket: ") + std::strerror(EADDRINUSE) +
                                  "\n(hostname='web1', ip=192.0.2.10)\n");
    ::close(busy);
    // With the other socket closed, the same name and address pass, so the port was the sole
    // obstacle.
    EXPECT_NO_THROW(checkHostname());
}

TEST_F(HostnameTest, SandboxedNameForUseFallsBackToThePrimaryAddress)
{
    withEth0();
    // An empty fqdn means that no usable full name was found. localhost.localdomain does contain a
    // dot and is returned by getFqdn, yet getHostnameForUse passes over it and takes the address
    // of eth0.
    const struct {
        const char* hostname;
        const char* hosts;
        const char* fqdn;
    } cases[] = {
        {"web1", "192.0.2.10 web1\n", ""},                // canonical name without a dot
        {"localhost", "", ""},                            // canonical name "localhost"
        {"localhost.localdomain", "127.0.0.2 localhost.localdomain\n", "localhost.localdomain"},
        {"ghost", "", ""},                                // does not resolve
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostname);
        host(c.hostname, c.hosts);
        EXPECT_EQ(getFqdn(), c.fqdn);
        EXPECT_EQ(getHostnameForUse(), "192.0.2.10");
    }
}

TEST_F(HostnameTest, SandboxedNameForUseWithLoopbackOnlyIsTheHostName)
{
    // withEth0 is not called here, so there is no outside address to fall back to and the plain
    // host name is what remains, even if it is localhost.
    host("solo", "127.0.1.1 solo\n");
    EXPECT_EQ(getHostnameForUse(), "solo");
    host("localhost", "");
    EXPECT_EQ(getHostnameForUse(), "localhost");
}

} // namespace

// The web-server child as the installer starts it: its URI table and
// resources over HTTPS on the port, the secret it takes along, the sockets
// it leaves to the installer, and a start that fails.
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>


#include "common/Constants.h"
#include "common/error.h"
#include "support/TempDir.h"
#include "webui/EmbeddedFiles.h"
#include "webui/PageAccess.h"
#include "webui/SelfSignedCertificate.h"
#include "webui/StaticResources.h"
#include "webui/WebServer.h"

namespace {

// Returns what the shell command writes to standard output, or an empty string if it cannot be
// started. The exit status is dropped, so a caller that needs it has the command print it.
std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        ::pclose(p);
    return out;
}

// Status, type and length of one answer, as curl reports them.
std::string probe(const std::string& path)
{
    // The certificate is self-signed, hence -k. If there is no answer at all, curl prints 000 as
    // the status.
    return run("curl -sk --max-time 10 -o /dev/null -w '%{http_code} %{content_type} %{size_download}' "
               "'https://127.0.0.1:8447" + path + "'");
}

// Tells whether a process has a certain socket open: the links in its /proc fd directory read
// "socket:[inode]" for sockets. A directory that cannot be opened counts as no.
bool holdsSocket(pid_t pid, ino_t inode)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    bool found = false;
    while (struct dirent* entry = fds ? ::readdir(fds) : nullptr) {
        char target[256] = {0};
        std::string link = dir + "/" + entry->d_name;
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "socket:[" + std::to_string(inode) + "]")
            found = true;
    }
    if (fds)
        ::closedir(fds);
    return found;
}

}  // namespace

TEST(WebServerChildSandboxed, ServesTheResourcesOverHttpsAndKeepsTheSecretToItself)
{
    TempDir home;
    WebInterfaceAddress address;
    address.certificatePath = SelfSignedCertificate(home.path()).getPath();
    // The back end's listening socket, as the installer has it open.
    int backend = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    std::string path = home / "backend";
    path.copy(name.sun_path, sizeof name.sun_path - 1);
    ASSERT_EQ(0, ::bind(backend, reinterpret_cast<sockaddr*>(&name), sizeof name));
    ASSERT_EQ(0, ::listen(backend, 4));
    struct stat st;
    // The inode of the open socket, as the /proc links show it, not that of the socket's file in
    // the directory. The socket has to be open before the start, or there would be nothing for the
    // child to inherit.
    ASSERT_EQ(0, ::fstat(backend, &st));

    ::setenv("WEB_SECRET", "abcdefghijabcdefghij", 1);
    WebServerRecord record;
    startWebServer(record, address);
    ASSERT_GT(record.pid, 0);
    // The start replaces the secret in this process's environment too. The test for null comes
    // first because a string cannot be built from a null pointer.
    std::string renewed = std::getenv("WEB_SECRET") ? std::getenv("WEB_SECRET") : "";
    EXPECT_EQ(20u, renewed.size());
    EXPECT_NE("abcdefghijabcdefghij", renewed);
    EXPECT_FALSE(holdsSocket(record.pid, st.st_ino));

    size_t count = 0;
    const StaticResource* resources = staticResources(&count);
    // Adding or removing a resource means changing this number.
    ASSERT_EQ(43u, count);
    // One curl for all of them, without a session cookie.
    std::string command = "curl -sk --max-time 20 -w '%{http_code} %{content_type} %{size_download}\\n'";
    // curl fetches the addresses in the order given and prints one line for each, so the expected
    // lines are built in the same loop as the command.
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
        // Resource addresses start with a slash and embedded paths do not: "/css/style.css" is
        // looked up as "css/style.css".
        const EmbeddedFile* file = findEmbeddedFile(resources[i].uri + 1);
        ASSERT_TRUE(file) << resources[i].uri;
        command += std::string(" -o /dev/null 'https://127.0.0.1:8447") + resources[i].uri + "'";
        expected += "200 " + std::string(resources[i].type) + " " + std::to_string(file->size) + "\n";
    }
    EXPECT_EQ(expected, run(command));
    for (const char* unknown : {"/clear", "/css/", "/templates/iup.html", "/etc/passwd", "/images/gauge/fill.gif"})
        EXPECT_EQ(0u, probe(unknown).find("404 ")) << unknown;

    stopWebServer(record);
    EXPECT_EQ(-1, record.pid);
    // The port no longer answers once stopWebServer has returned.
    EXPECT_EQ("000", probe("/css/style.css").substr(0, 3));
    ::close(backend);
    ::unsetenv("WEB_SECRET");
}

TEST(WebServerChildSandboxed, EveryReplyCarriesTheSecurityHeadersAndOnlyStrongTlsConnects)
{
    TempDir home;
    WebInterfaceAddress address;
    address.certificatePath = SelfSignedCertificate(home.path()).getPath();
    WebServerRecord record;
    startWebServer(record, address);
    ASSERT_GT(record.pid, 0);

    // Each entry includes its line end, so a value with anything added after it fails.
    const char* const everywhere[] = {
        "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
        "'unsafe-inline'; img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
        "form-action 'self'; frame-ancestors 'none'\r\n",
        "X-Frame-Options: DENY\r\n", "X-Content-Type-Options: nosniff\r\n", "Referrer-Policy: no-referrer\r\n"};
    const struct {
        const char* path;
        const char* status;
        const char* cache;
    } replies[] = {
        {"/summary.html", "HTTP/1.1 200 OK\r\n", "Cache-Control: no-store\r\n"},  // the login page
        {"/", "HTTP/1.1 200 OK\r\n", "Cache-Control: no-store\r\n"},
        {"/nothere", "HTTP/1.1 404 Not Found\r\n", "Cache-Control: no-store\r\n"},
        {"/css/style.css", "HTTP/1.1 200 OK\r\n", "Cache-Control: max-age=86400\r\n"},
        {"/favicon.ico", "HTTP/1.1 200 OK\r\n", "Cache-Control: max-age=86400\r\n"},
    };
    for (const auto& r : replies) {
        // The headers go to standard output and the body is thrown away.
        std::string head = run(std::string("curl -sk --max-time 10 -D - -o /dev/null 'https://127.0.0.1:8447") +
                               r.path + "'");
        EXPECT_EQ(0u, head.find(r.status)) << r.path << "\n" << head;
        EXPECT_NE(std::string::npos, head.find(r.cache)) << r.path << "\n" << head;
        for (const char* header : everywhere)
            EXPECT_NE(std::string::npos, head.find(header)) << r.path << " lacks " << header << "\n" << head;
    }
    // The icon address is answered with this PNG, recognised by its type and size.
    const EmbeddedFile* icon = findEmbeddedFile("images/icon_default_product.png");
    ASSERT_TRUE(icon);
    EXPECT_EQ("200 image/png " + std::to_string(icon->size), probe("/favicon.ico"));

    // Static RSA and CBC suites with SHA-1 do not connect; ECDHE with an
    // AEAD cipher and TLS 1.3 do.
    const struct {
        // The lowered security level makes the client willing to offer the old suites, so that a
        // failed connection is the server's refusal and not the client's own.
        const char* options;
        bool connects;
    } suites[] = {
        {"-tls1_2 -cipher 'AES128-GCM-SHA256:@SECLEVEL=0'", false},
        {"-tls1_2 -cipher 'AES256-SHA256:@SECLEVEL=0'", false},
        {"-tls1_2 -cipher 'ECDHE-RSA-AES128-SHA:@SECLEVEL=0'", false},
        {"-tls1_2 -cipher 'ECDHE-RSA-AES256-SHA384:@SECLEVEL=0'", false},
        {"-tls1_1 -cipher 'ALL:@SECLEVEL=0'", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3", true},
    };
    for (const auto& suite : suites) {
        // With empty input s_client ends right after the handshake, and its exit status is printed
        // for the check below: rc=0 means connected.
        std::string out = run(std::string("openssl s_client -connect 127.0.0.1:8447 ") + suite.options +
                              " </dev/null 2>&1; echo rc=$?");
        EXPECT_EQ(suite.connects, out.find("rc=0") != std::string::npos) << suite.options << "\n" << out;
    }
    stopWebServer(record);
}

TEST(WebServerChildSandboxed, AChildThatCannotServeFailsTheStart)
{
    TempDir home;
    WebInterfaceAddress address;
    // The file exists but holds no certificate, so the failure arises in serving and has to reach
    // the caller as an exception.
    address.certificatePath = home.write("broken.pem", "not a certificate");
    WebServerRecord record;
    try {
        startWebServer(record, address);
        FAIL() << "started";
    } catch (const error& e) {
        // Only the fixed beginning of the message, 31 characters long, is compared.
        EXPECT_EQ("Can't start build-in web-server", e.getText().substr(0, 31));
    }
    EXPECT_EQ(-1, record.pid);
}

// A port held by another program: the failed start says who holds it.
TEST(WebServerChildSandboxed, AStartOnAHeldPortNamesTheHolder)
{
    int held = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The zeroed address means all local addresses, so the port is taken on loopback as well.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(WEBUI_PORT);
    ASSERT_EQ(0, ::bind(held, reinterpret_cast<sockaddr*>(&any), sizeof any));
    ASSERT_EQ(0, ::listen(held, 1));
    // This test process is itself the holder, so its own pid must be named.
    EXPECT_EQ(0u, portHolder(WEBUI_PORT).find("process " + std::to_string(::getpid()) + " ("))
        << portHolder(WEBUI_PORT);
    WebServerRecord record;
    try {
        startWebServer(record, WebInterfaceAddress());
        FAIL() << "started";
    } catch (const error& e) {
        EXPECT_NE(std::string::npos,
                  e.getText().find("the port 8447 is held by process " + std::to_string(::getpid())))
            << e.getText();
    }
    ::close(held);
    EXPECT_EQ("", portHolder(WEBUI_PORT));
}

// The installer killed: its web-server child does not serve on.
TEST(WebServerChildSandboxed, TheChildEndsWithTheInstaller)
{
    // The forked process plays the installer and reports the pid of its web-server child through
    // this pipe. It then waits to be killed, since the child must lose a living parent.
    int report[2];
    ASSERT_EQ(0, ::pipe(report));
    pid_t installer = ::fork();
    if (installer == 0) {
        ::close(report[0]);
        WebServerRecord record;
        startWebServer(record, WebInterfaceAddress());
        ssize_t written = ::write(report[1], &record.pid, sizeof record.pid);
        (void)written;
        ::pause();
        ::_exit(0);
    }
    ::close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof child), ::read(report[0], &child, sizeof child));
    ::close(report[0]);
    ::kill(installer, SIGKILL);
    ::waitpid(installer, nullptr, 0);
    // SIGKILL leaves the installer no chance to stop its child, which has to notice by itself. It
    // gets up to 50 rounds of 100 ms, about 5 seconds.
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        std::string stat = run("cat /proc/" + std::to_string(child) + "/stat 2>/dev/null");
        // The state letter stands two places after the bracket that closes the command name. The
        // last bracket is taken because the name may contain some itself. No stat file means the
        // process is gone; Z means it has ended but has not been reaped.
        size_t close = stat.rfind(')');
        gone = stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
        if (!gone)
            ::usleep(100000);
    }
    EXPECT_TRUE(gone) << "the web-server child " << child << " lives on";
    EXPECT_EQ("", portHolder(WEBUI_PORT));
}

// The child and its password helpers hold passwords: none leaves a core.
TEST(WebServerChildSandboxed, TheChildAndItsPasswordHelpersDumpNoCore)
{
    WebServerRecord record;
    startWebServer(record, WebInterfaceAddress());
    std::vector<std::string> pids = {std::to_string(record.pid)};
    // Lists only direct children of the web server whose command line matches, one pid a line.
    std::istringstream helpers(run("pgrep -P " + pids[0] + " -f tarvo-password-check"));
    for (std::string helper; helpers >> helper;)
        pids.push_back(helper);
    EXPECT_EQ(3u, pids.size()) << "the child and a helper for each lane";
    for (const std::string& pid : pids) {
        // What remains of the line is the soft limit, the hard limit and the unit. Both limits
        // must be 0, as a process may raise its soft limit up to the hard one. If the process has
        // ended, both strings stay empty and the comparison fails.
        std::istringstream limit(run("sed -n 's/^Max core file size *//p' /proc/" + pid + "/limits"));
        std::string soft, hard;
        limit >> soft >> hard;
        EXPECT_EQ("0 0", soft + " " + hard) << pid;
    }
    stopWebServer(record);
}

TEST(WebServer, TheSecretLeavesTheEnvironmentOnceRead)
{
    // webSecret is a global that outlives a test, so it is emptied before each load to show that
    // the value comes from the environment.
    webSecret.clear();
    ::setenv("WEB_SECRET", "onetime", 1);
    loadWebSecret();
    EXPECT_EQ("onetime", webSecret);
    // Programs started later inherit the environment, so the variable must be gone and not just
    // blank.
    EXPECT_EQ(nullptr, std::getenv("WEB_SECRET"));
    webSecret.clear();
    ::setenv("WEB_SECRET", "", 1);
    loadWebSecret();
    EXPECT_EQ("", webSecret);
    EXPECT_EQ(nullptr, std::getenv("WEB_SECRET"));
}

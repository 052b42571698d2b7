#ifndef TESTS_WEBUI_PAMWRAPPERFIXTURE_H
#define TESTS_WEBUI_PAMWRAPPERFIXTURE_H

// Real PAM against a private configuration: pam_wrapper (preloaded) points
// libpam at a service directory of the test's own, whose services use
// pam_matrix with a password file. The system's /etc/pam.d is never read.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "webui/PamHelper.h"

constexpr const char* PAM_WRAPPER_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* PAM_MATRIX_MODULE = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

// The private PAM configuration: service files and the password file
// ("user:password:service" lines).
class PamConfig {
public:
    // A service checking passwords (and, with account, the service the
    // user may use) against the password file; `options` go to pam_matrix.
    void service(const std::string& name, bool account = true, const std::string& options = std::string())
    {
        std::string lines = "auth required " + std::string(PAM_MATRIX_MODULE) + " passdb=" + dir / "passdb" + " " +
                            options + "\n";
        if (account)
            lines += "account required " + std::string(PAM_MATRIX_MODULE) + " passdb=" + dir / "passdb" + "\n";
        dir.write(name, lines);
    }
    void passwords(const std::string& lines) { dir.write("passdb", lines); }
    const std::string& path() const { return dir.path(); }

private:
    TempDir dir;
};

// Gone also once it has ended and only waits for its parent to collect it:
// where a test program keeps such children (a browser's), a pid file whose
// pid one of them took over would cost every later PAM test its wait.
inline bool processGone(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return true;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z';
}

// pam_wrapper's working directory /tmp/pam.<letter> outlives the process
// that made it when that one ends without exit handlers (the password
// check's helper does): under the lock, the parent takes away each whose
// pid file names a process that is gone. A helper left by the test's
// child ends as soon as it sees its socket closed: it is waited for.
inline void removeLeftPamWrapperDirs()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ignored)) {
        if (entry.path().filename().string().rfind("pam.", 0) != 0)
            continue;
        std::ifstream pidFile(entry.path() / "pid");
        long pid = 0;
        if (!(pidFile >> pid) || pid <= 0)
            continue;
        // The helper's name, or none once it is on its way out.
        std::string name;
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/cmdline"), name, '\0');
        bool helper = name.empty() || name == PAM_HELPER_NAME;
        for (int i = 0; i < 50 && helper && !processGone(static_cast<pid_t>(pid)); ++i)
            ::usleep(100000);
        if (processGone(static_cast<pid_t>(pid)))
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

// In the test process: runs the current test again in a child with
// pam_wrapper preloaded, expects it to pass and answers false. In that child:
// answers true, and the test goes on with its real body.
inline bool underPamWrapper(const PamConfig* config)
{
    if (const char* inside = std::getenv("PAM_WRAPPER"); inside && std::string(inside) == "1")
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // pam_wrapper makes its working directory /tmp/pam.<letter> without a
    // lock: two children starting at once can meet in one and read each
    // other's services. Test programs run side by side, so they take
    // turns here.
    int lock = ::open(TARVO_BINARY_DIR "/pam_wrapper.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    pid_t child = ::fork();
    if (child == 0) {
        ::setenv("LD_PRELOAD", PAM_WRAPPER_LIBRARY, 1);
        ::setenv("PAM_WRAPPER", "1", 1);
        ::setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);  // the sanitizers refuse deep binding
        ::setenv("PAM_WRAPPER_SERVICE_DIR", config->path().c_str(), 1);
        // The sanitizer runtime would insist on coming first.
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
        ::setenv("ASAN_OPTIONS", options.c_str(), 1);
        ::execl("/proc/self/exe", "/proc/self/exe", filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    removeLeftPamWrapperDirs();
    if (lock >= 0)
        ::close(lock);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test under pam_wrapper failed";
    return false;
}

// The directory pam_wrapper reads the services from, in the child.
inline std::string pamWrapperServiceDir()
{
    const char* dir = std::getenv("PAM_WRAPPER_SERVICE_DIR");
    return dir ? dir : "";
}

#endif

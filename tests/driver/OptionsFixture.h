#ifndef TESTS_DRIVER_OPTIONSFIXTURE_H
#define TESTS_DRIVER_OPTIONSFIXTURE_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fetch/Downloader.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/error.h"
#include "common/fileops.h"
#include "driver/Options.h"
#include "messages/Messages.h"
#include "support/TempDir.h"

// Every test runs with its own home directory, a clean environment for the
// variables the settings read, and the process-wide flags at their defaults.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_home_dir_override(home.path());
        for (const char* name : variables())
            ::unsetenv(name);
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
        resetFlags();
        // Catalog texts with placeholders, so that the filled values show.
        catalogText("err_cmd_override",
                    "You specified wrong combination of options.\nThe options %s and %s cannot "
                    "be used together.\nRefer to installer's help page for details (run Tarvo "
                    "Installer with --help option).");
        catalogText("err_rc_line",
                    "'%s'\nAll lines should be in the format 'parameter_name=parameter_value'.");
        catalogText("err_rc_eqsign", "'%s'.\nAn equal sign (=) is missing.\nAll lines should be "
                                     "in the format 'parameter_name=parameter_value'.");
        catalogText("err_rc_value", "'%s' - parameter value is missing.\nAll lines should be in "
                                    "the format 'parameter_name=parameter_value'.");
        catalogText("err_bool_val",
                    "You specified the wrong value '%s' for the parameter '%s'.\nYou can use only "
                    "'yes' or 'no' values with this parameter.");
        catalogText("err_src_args", "Incorrect specification of an additional source: '%s'");
        catalogText("err_misfile", "The file %s was not found.");
        catalogText("warn_deprecated_option",
                    "Warning: Command line or configuration file option '%s' is deprecated.");
        catalogText("err_fileread2", "Failed to read the file %s: %s.");
        catalogText("err_rcfile_open", "Unable to read the installer's configuration file %s.");
    }

    void TearDown() override
    {
        set_home_dir_override("");
        for (const char* name : variables())
            ::unsetenv(name);
        resetFlags();
        Options::selfSignedCertificatePath = nullptr;
        Downloader::retryCount = 3;
        Log::reset();
    }

    // The next Options::instance() is built from these program arguments
    // (the program's name goes first).
    static void useCommandLine(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quintarel_installer");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        Options::saveProgramArguments(static_cast<int>(argv.size()), argv.data());
        Options::resetInstance();
    }

    static std::vector<const char*> variables()
    {
        return {"XDG_CONFIG_HOME",
                "WEB_SECRET",
                "TARVO_INSTALLER_DEBUG",
                "QM_WEB_UI_DEFAULT_PAGE_OVERRIDE",
                "QUILLOMAT_STATUS_COOKIE",
                "QUILLOMAT_RESTART_PROXY_PASSWORD",
                "QUILLOMAT_RESTART_SET_OPTIONS",
                "QM_PROXY_PASSWORD",
                "TARVO_TEST_SOURCE_PASSWORD"};
    }

    static void resetFlags()
    {
        xmlOutput = false;
        noClearScreen = false;
        xmlStatusPrefix.clear();
        Opsys::override_name.clear();
        Opsys::override_vendor.clear();
        Opsys::override_version.clear();
        Opsys::override_arch.clear();
        Opsys::override_environment.clear();
    }

    // Uses the given English text where the catalog has none for the id.
    static void catalogText(const char* id, const std::string& english)
    {
        std::string text = Messages().getMessage(id);
        if (text.find("_(non_localized)") != std::string::npos)
            Messages::instance().table[id] = english;
    }

    // Builds the settings from a command line (the program name is added);
    // a failure is reported with its text.
    static Options build(const std::vector<std::string>& args)
    {
        try {
            return construct(args);
        } catch (const error& e) {
            ADD_FAILURE() << "unexpected error: " << e.getText();
            throw;
        }
    }

    static Options construct(std::vector<std::string> args)
    {
        args.insert(args.begin(), "quintarel_installer");
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        return Options(static_cast<int>(args.size()), argv.data());
    }

    // The text of the error the construction fails with; "" when it passes.
    static std::string failure(const std::vector<std::string>& args)
    {
        try {
            construct(args);
        } catch (const error& e) {
            return e.getText();
        }
        return "";
    }

    std::string logText() const { return Log::pending.str(); }

    // Runs body as a user whom file modes bind (root reads any file): in a
    // child process under the "nobody" ids when the tests run as root.
    std::string withoutPrivileges(const std::function<std::string()>& body)
    {
        if (::geteuid() != 0)
            return body();
        ::chmod(home.path().c_str(), 0755);
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe failed";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string result = "could not drop privileges";
            if (::setgid(65534) == 0 && ::setuid(65534) == 0)
                result = body();
            if (::write(fds[1], result.data(), result.size()) < 0)
                ::_exit(1);
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string result;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            result.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return result;
    }

    std::string writeHomeFile(const std::string& name, const std::string& content)
    {
        std::string path = home / name;
        fileops::create_directory(fileops::dirname(path));
        return home.write(name, content);
    }

    TempDir home;
};

#endif

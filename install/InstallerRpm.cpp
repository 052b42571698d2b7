/*
 * Installs or removes a group of packages through RPM, by one of two routes. Normally an rpm
 * command line is built for the group, tried with --test and then run for real. A group that holds
 * a remover together with other packages is instead turned into a list of steps, which a forked
 * child carries out through RpmTransaction. The parent copies the child's output from a pipe into
 * the error report log, passes a termination on to it, and turns its exit status into success or
 * an error.
 */
#include "install/Installer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "common/ChildProcess.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/Opsys.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "install/InstallSettings.h"
#include "install/RpmTransaction.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/Version.h"
#include "common/ErrorReportLog.h"

namespace {

// How long the parent waits for the transaction child's output before it
// looks at the child again.
const int PUMP_INTERVAL_MS = 500;

std::string printed(const Package& package)
{
    std::ostringstream out;
    out << package;
    return out.str();
}

// Makes rpm itself refuse a package without a signature of a trusted key.
const char* const RPM_SIGNATURE_LEVEL = "--define '_pkgverify_level signature' ";

}  // namespace

// Looks only at the first package of the group. Both the system and the exact version string must
// match; the caller then uses rpm -i in place of rpm -U.
bool Installer::needsRpmInstall(const cpkgs_t& group) const
{
    Opsys system = Opsys::current();
    // An empty group leaves here, before front() is read below.
    if (system->vendor != "FedoraCore" || system->version != "7" || group.empty())
        return false;
    const Package* first = group.front();
    if (std::string(first->getName()) != "xml-commons-apis" || first->getVersion()->version != "1.3.03")
        return false;
    Log::stream(3, true) << "Notice: install xml-commons-apis-1.3.03 with rpm -i flag";
    return true;
}

// The group must not be empty, since front() is read without a check. Every failure leaves as an
// exception, so a normal return means that rpm or the transaction reported success.
void Installer::installPackages(const cpkgs_t& group)
{
    Messages messages;
    const std::string verbose = InstallSettings::debug ? "-v " : "";
    std::string command = "rpm -U " + verbose;
    std::string arguments;
    // This, the return code and the output are declared outside the try block so that its catch
    // can report the last command that was attempted.
    std::string commandLine;
    int returnCode = -1;
    std::ostringstream output;

    // One pass gathers what decides the rpm mode. allKernel starts true and falls at the first
    // other package, so a kernel next to a plain package gives hasKernel true and allKernel false,
    // which is refused below.
    bool hasRemover = false, hasKernel = false, allKernel = true, checkSignatures = false;
    for (const Package* package : group) {
        hasRemover = hasRemover || isRemover(package);
        bool kernel = package->isKernel();
        hasKernel = hasKernel || kernel;
        allKernel = allKernel && kernel;
        checkSignatures = checkSignatures || (!isRemover(package) && InstallSettings::signatureRequired(package->getSource()));
    }
    if (hasRemover) {
        // One rpm command either erases or installs, so a remover in company needs a transaction
        // that can do both. Two removers and nothing else take this route too.
        if (group.size() > 1) {
            std::string names;
            for (const Package* package : group)
                names += std::string(package->getName()) + " ";
            Progress(progressKey, progressLock).step("removing", messages.getMessage("install_remove") + names);
            runRpmTransaction(group);
            updateSystemRepository(group);
            return;
        }
        // With --allmatches rpm erases every installed package of that name; without it, rpm stops
        // when the name matches more than one.
        command = "rpm -e --allmatches " + verbose;
        Log::stream(3, true) << "installPackages: removers found in installGroup, use 'rpm -e'";
        // What gets erased is the package the remover obsoletes, not one named like the remover
        // itself.
        std::string name = group.front()->getObsolete(0)->getName();
        arguments = shellQuote(name);
        std::string text = messages.getMessage("install_remove") + name;
        Progress(progressKey, progressLock).step("removing", text);
        progressStep("install_remove", text);
    } else {
        // With -i a new kernel is installed beside the present one, while -U would remove the old
        // kernel. The mode holds for the whole command, so other packages cannot share it.
        if (hasKernel) {
            if (!allKernel)
                throw error(5, 1, 1, 3) << messages.getMessage("err_kernel_depsproblem");
            command = "rpm -i " + verbose;
            Log::stream(3, true) << "installPackages: kernel installation detected, use 'rpm -i'";
        } else if (needsRpmInstall(group)) {
            command = "rpm -i " + verbose;
        }
        // Added to the command and not to the arguments, so it applies to the test run and the
        // real run alike.
        if (checkSignatures)
            command += RPM_SIGNATURE_LEVEL;
        std::string text = messages.getMessage("install_install_package");
        for (size_t i = 0; i < group.size(); ++i) {
            text += (i ? ", " : "") + printed(*group[i]);
            arguments += shellQuote(group[i]->getFileName()) + " ";
        }
        progressStep("install_install_package", text);
    }

    try {
        // Done inside the try so that this refusal is reported as well, then with an empty command
        // line and return code -1.
        const Package* first = group.front();
        if (!dynamic_cast<const RPMPackage*>(first) && !isRemover(first)) {
            Log::stream(1, true) << "First package in install group is unknown type, can't install it ("
                                 << *first << ")";
            throw error(3, 1, 1, 3) << messages.getMessage("err_unkn_pkgtype");
        }
        // Runs one command and keeps its line, code and output for the report. Output is cleared
        // first, so the report shows that of the last command only. A non-zero code does not throw
        // here; the callers test it.
        auto run = [&](const std::string& line) {
            commandLine = line;
            output.str(std::string());
            try {
                returnCode = runCommand(commandLine, true, false, &output, nullptr);
            } catch (error& e) {
                // After a termination the error passes on as it is, instead of being classed as a
                // failure to run the command.
                if (!isTerminated())
                    e.classify(4, 1, 2, 2) << messages.getMessage("err_inst_rpms_cmd_exec");
                throw;
            }
        };
        // The trial run changes nothing on the system, so a conflict or missing dependency found
        // here stops the work with a class 5 error before any package is touched. A failure of the
        // real run gives class 4.
        run(command + " --test " + arguments);
        if (returnCode != 0)
            throw error(5, 1, 2, 3) << messages.getMessage("err_installation_stopped");
        run(command + arguments);
        if (returnCode != 0)
            throw error(4, 1, 3, 3) << messages.getMessage("err_inst_rpms_cmd");
    } catch (error& e) {
        // A terminated run writes no report; the exception still goes on to the caller.
        if (!isTerminated()) {
            ErrorReportLog report(-1);
            report << "Rpm failed to install packages:" << "\n"
                   << "Error: " << e.getText() << "\n"
                   << "Command line: " << commandLine << "\n"
                   << "Return code: " << returnCode << "\n"
                   << "Output:\n" << output.str() << "\n";
        }
        throw;
    }
}

namespace {

// One step of the transaction, worked out before the fork so the child
// only talks to librpm.
struct TransactionStep {
    std::string eraseLabel;        // empty: install `package`
    // Null selects removal: the child tests this pointer, not the label. The package belongs to
    // the caller's group, which must outlive the steps.
    const Package* package = nullptr;
    bool checkSignature = false;
};

// Sends both output streams into the pipe, carries out the steps and ends the process with status
// 0 for success or 1 for any exception. The parent learns the result only from that status and the
// printed text.
[[noreturn]] void runTransactionChild(int writeEnd, const std::vector<TransactionStep>& steps,
                                      const RpmTransaction::Texts& texts)
{
    ::dup2(writeEnd, STDOUT_FILENO);
    ::dup2(writeEnd, STDERR_FILENO);
    ::close(writeEnd);
    int status = 0;
    try {
        // Declared inside the try block so that its destructor releases the librpm handles before
        // _exit, which runs no destructors.
        RpmTransaction transaction(texts);
        for (const TransactionStep& step : steps) {
            if (step.package)
                transaction.add(*step.package, step.checkSignature);
            else
                transaction.remove(step.eraseLabel);
        }
        // Has to follow the last add or remove, because it checks and orders the complete set, and
        // to precede run().
        transaction.check();
        std::fputs("Committing changes...\n", stdout);
        // Output to a pipe may sit in the buffer for long; the flush puts this line ahead of
        // whatever the transaction causes to be written.
        std::fflush(stdout);
        transaction.run();
    } catch (const error& e) {
        std::fprintf(stderr, "ERROR: %s\n", e.getText().c_str());
        status = 1;
    } catch (...) {
        std::fputs("Unexpected error (exeption) occures.\n", stderr);
        status = 1;
    }
    // _exit does not flush stdio, so text still buffered would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    // No destructor or exit handler of the parent's image may run here.
    ::_exit(status);
}

// Copies everything readable now into the log and the error report; false
// at the end of the pipe.
bool pumpAvailable(int fd)
{
    char buffer[4096];
    // The descriptor must be non-blocking: the loop leaves with true only when read reports that
    // nothing is waiting. On a blocking pipe it would hang there and the caller could not look at
    // the child.
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            ErrorReportLog(0) << std::string(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        throw error(4, 1, 3, 2) << Messages().getMessage("err_rpmtrans_read");
    }
}

}  // namespace

// Prepares everything in the parent, forks, then alternates between looking at the child and
// copying its output until the child has ended. Throws unless the child exits with status 0.
void Installer::runRpmTransaction(const cpkgs_t& group)
{
    Messages messages;
    progressStep("installing_pkglist", messages.getMessage("installing_pkglist"));
    for (const Package* package : group)
        ErrorReportLog(0) << "package " << printed(*package) << "\n";

    checked_pointer<Repository> repo(repository);
    std::vector<TransactionStep> steps;
    for (const Package* package : group) {
        if (isRemover(package)) {
            // One remover can give several erase steps, one for each installed package found here,
            // or none at all.
            for (const auto& pair : repo->findObsoleters(package))
                if (pair.second->getType() == Package::INSTALLED) {
                    TransactionStep step;
                    step.eraseLabel = pair.second->getName();
                    steps.push_back(step);
                }
        } else {
            TransactionStep step;
            step.package = package;
            step.checkSignature = InstallSettings::signatureRequired(package->getSource());
            steps.push_back(step);
        }
    }
    // Looked up before the fork because the child has only the forking thread: a lock held by
    // another thread at that moment would never be released there.
    RpmTransaction::Texts texts;

    int fds[2];
    if (::pipe(fds) != 0)
        throw error(4, 1, 1, 2) << formatText("err_rpmtrans_pipe", {std::strerror(errno)});
    // Text still in the stdio buffers would be duplicated by the fork and come out a second time
    // through the child's pipe.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    if (pid < 0) {
        // Saved at once, as the close calls may overwrite errno.
        int code = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw error(4, 1, 1, 2) << formatText("err_rpmtrans_fork", {std::strerror(code)});
    }
    if (pid == 0) {
        // A group of its own, with the scriptlets rpm starts: an interruption
        // stops them all, and the transaction ends with the installer.
        ::setpgid(0, 0);
        // Forked from the web interface's installation thread, which
        // blocks the stop signals: this child must see them.
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        // Does not return, so only the parent runs the code below. The parent sets the process
        // group as well, so that it exists whichever process runs first, and closes its own write
        // end, without which the pipe would never report its end.
        runTransactionChild(fds[1], steps, texts);
    }
    ::setpgid(pid, pid);
    ::close(fds[1]);
    int readEnd = fds[0];
    int flags = ::fcntl(readEnd, F_GETFL);
    if (flags < 0 || ::fcntl(readEnd, F_SETFL, flags | O_NONBLOCK) < 0) {
        int code = errno;
        ::close(readEnd);
        throw error(4, 1, 1, 2) << formatText("err_rpmtrans_noblock",
                                              {std::strerror(code)});
    }

    int status = 0;
    bool exited = false;
    // Goes false at the end of the pipe, which can come before the child's exit is seen; the loop
    // then only waits for the exit.
    bool open = true;
    try {
        // The child's output is copied as it comes; the child is looked at
        // at least every interval. Once it has ended, what it left in the
        // pipe is drained and the pump stops, even if a process it started
        // still holds the pipe open.
        while (!exited) {
            if (::waitpid(pid, &status, WNOHANG) == pid)
                exited = true;
            // The signal goes to the whole process group, and the loop carries on so that the
            // child is still collected by waitpid.
            if (takeTerminationSignal())
                ::kill(-pid, SIGTERM);
            if (!open) {
                // With no pipe left to poll, this sleep of 500 * 1000 microseconds keeps the loop
                // from spinning.
                if (!exited)
                    ::usleep(PUMP_INTERVAL_MS * 1000);
                continue;
            }
            pollfd watch = {readEnd, POLLIN, 0};
            // Once the child has ended, poll is skipped and 1 forces a last read, which picks up
            // output written since the previous pass. A timeout gives 0 and leads back to waitpid.
            int ready = exited ? 1 : ::poll(&watch, 1, PUMP_INTERVAL_MS);
            if (ready > 0 || (ready < 0 && errno == EINTR))
                open = pumpAvailable(readEnd);
        }
    } catch (...) {
        ::close(readEnd);
        // The child must not go on unwatched after a failed pump, so it is stopped and collected.
        // After an exit already seen, its pid is no longer ours to signal.
        if (!exited) {
            ::kill(-pid, SIGTERM);
            ::waitpid(pid, &status, 0);
        }
        throw;
    }
    ::close(readEnd);
    // Tested first, since WEXITSTATUS has a meaning only for a child that exited by itself.
    if (WIFSIGNALED(status))
        throw error(4, 1, 2, 2) << messages.getMessage("err_rpmtrans_sig");
    if (WEXITSTATUS(status) != 0)
        throw error(6, 1, 3, 3) << messages.getMessage("err_rpmtrans_failed");
    Log::stream(1, true) << "Installation with rpm transaction OK";
}

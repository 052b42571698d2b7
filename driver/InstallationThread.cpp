#include "driver/InstallationThread.h"

#include <pthread.h>
#include <signal.h>

#include <string>
#include <vector>

#include "catalog/BuildManager.h"
#include "common/Interruption.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "components/ComponentManager.h"
#include "driver/FlowHelpers.h"
#include "driver/InstallerRun.h"
#include "driver/Options.h"
#include "driver/Run.h"
#include "install/Installer.h"
#include "messages/Text.h"
#include "packages/PkgManager.h"
#include "packages/Repository.h"
#include "reports/ReportError.h"
#include "updates/MicroUpdateManager.h"

namespace driver {

InstallationThread::InstallationThread(InstallerRun& work_)
    : work(work_),
      earlierRun(work_.earlierRun),
      finished(false),
      succeeded(false),
      final_status_asked(false)
{
    for (const std::shared_ptr<Release>& release : work.catalog->getReleases())
        actionNames[release.get()] = release->getActionName();
}

InstallationThread::~InstallationThread()
{
    if (boost::thread* running = thread.get()) {
        if (running->joinable())
            running->join();
        Log::stream(3, true) << "DEBUG: ~InstallationThread(), after join";
    }
}

void InstallationThread::start()
{
    // The interruption signals go to the web loop's thread alone: it hands
    // them on to this one (its children reset their mask).
    sigset_t interruptions, previous;
    sigemptyset(&interruptions);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&interruptions, signal);
    pthread_sigmask(SIG_BLOCK, &interruptions, &previous);
    try {
        thread = new boost::thread(bg_task(this));
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstallationThread::stop(bool raisedByCaller)
{
    if (!thread.get() || finished.load(std::memory_order_acquire))
        return;
    // The job's own waiting code claims it, stops its child's group and
    // rolls back. One the job raised itself is left alone: its rollback
    // is under way.
    if (raisedByCaller)
        passTerminationOn();
    else
        recordTerminationSignal(0);
    Log::stream(1, true) << "Waiting for the installation to stop";
    int signals = stopSignalCount();
    for (int waited = 0; !finished.load(std::memory_order_acquire); waited += 100) {
        // A further signal stops the child the rollback waits for, too.
        if (stopSignalCount() != signals) {
            signals = stopSignalCount();
            passTerminationOn();
        }
        // Raised by another thread and never seen by the job, whose own
        // rollback would have ended by now.
        if (waited == 10000 && !raisedByCaller)
            passTerminationOn();
        sleepMillis(100);
    }
}

void InstallationThread::install()
{
    const Options& options = Options::instance();
    // A job cancelled earlier in the session may have cut dpkg short.
    finishInterruptedPackageManager();
    Installer* installer = work.installer.get();
    cpkgs_t& needed = packageStep([installer]() -> cpkgs_t& { return installer->resolve(); });
    setErrorReportPackages(installer->getNeededPackages(), work.repository.get());
    if (needed.empty() && !earlierRun.resume) {
        if (applyMicroUpdates(installer, work.catalog.get(), work.microUpdates.get(), work.repository.get())) {
            Log::stream(0, true) << text("install_ok");
            succeeded.store(true, std::memory_order_relaxed);
            return;
        }
        error e(ERR_USER, 1, 1, 1);
        e << text("components_allready_installed");
        e.flags.insert(1);
        throw e;
    }
    if (!earlierRun.notice.empty())
        Log::stream(0, true) << earlierRun.notice;
    work.microUpdates->setForceReinstall(false);
    installer->checkPackageSet(options.holdPackages);
    std::vector<std::string> added = work.components->needAlsoInstall(needed);
    if (!added.empty()) {
        Log::stream line(0, true);
        line << text("added_comps_by_deps");
        for (const std::string& name : added)
            line << " '" << name << "'";
    }
    work.installPackages();
    succeeded.store(true, std::memory_order_relaxed);
}

void InstallationThread::do_job()
{
    Log::stream(3, true) << "DEBUG: InstallationThread: do_job() entry.";
    // "Nothing to do" ends the job as it ends a command-line run: finished.
    std::string failure;
    try {
        install();
    } catch (error& e) {
        if (!e.flags.count(1)) {
            failure = e.getReport();
            failed = e;
        }
        markMakersFault(e);
        sendErrorReport(e);
        if (!e.flags.count(0))
            Log::stream(0, true) << "Error: " << e.getReport();
    } catch (PkgManager::unhappy&) {
        Log::stream(1, true) << "Unexpected 'unhappy' exception caught";
        failure = "An unknown internal error has occurred.";
    } catch (...) {
        Log::stream(1, true) << "Unexpected exception caught";
        failure = "An unknown internal error has occurred.";
    }
    if (!failure.empty() && !failed)
        failed = error(ERR_INTERNAL, 1, 1, 3) << failure;
    // A web session lives on after its job: the job ends the run as a
    // command-line run's end does, so that neither the run's package
    // sources nor its record outlive it while the final page stays open.
    work.finishRun();
    if (progress) {
        if (failure.empty())
            progress->finish();
        else
            progress->fail(failure);
    }
    // Last: once the loop sees it, every result above is visible to it.
    finished.store(true, std::memory_order_release);
}

}  // namespace driver

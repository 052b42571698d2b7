#ifndef DRIVER_INSTALLATIONTHREAD_H
#define DRIVER_INSTALLATIONTHREAD_H

#include <atomic>
#include <map>
#include <string>
#include <memory>
#include <optional>

#include <boost/thread/thread.hpp>

#include "common/Log.h"
#include "common/Progress.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "driver/InstallSteps.h"

class Release;

namespace driver {

class InstallerRun;

// The web interface's background installation, on the web session's run,
// which the session leaves alone while the job exists.
class InstallationThread {
public:
    explicit InstallationThread(InstallerRun& work);
    // Joins the thread, then ends the console capture.
    ~InstallationThread();
    InstallationThread(const InstallationThread&) = delete;
    InstallationThread& operator=(const InstallationThread&) = delete;

    // Starts the thread running do_job, the interruption signals blocked.
    void start();
    // Hands an interruption to a job still running (the one the caller's
    // thread raised, or a new one) and waits until the job has stopped
    // its children and rolled back.
    void stop(bool raisedByCaller);
    // The whole installation; nothing leaves it.
    void do_job();

    checked_autoclean_pointer<boost::thread> thread;
    InstallerRun& work;
    // The earlier run as the job started on it.
    EarlierRun earlierRun;
    Log::ConsoleMessages console;
    // Written by the thread, succeeded first; finished with release order.
    std::atomic<bool> finished;
    std::atomic<bool> succeeded;
    // How the job failed (none: it did not, or had nothing to do); written
    // before finished.
    std::optional<error> failed;
    // Written by the loop only.
    bool final_status_asked;
    // The run's progress record, marked finished or failed when the job
    // ends, so that a status query after the job tells how it ended.
    Progress* progress = nullptr;
    // The releases' action names at the start: the thread reclassifies the
    // releases when it ends, while the loop may be reading progress.
    std::map<const Release*, std::string> actionNames;

private:
    void install();
};

// The thread functor.
class bg_task {
public:
    explicit bg_task(InstallationThread* job) : job(job) {}
    void operator()() { job->do_job(); }

private:
    InstallationThread* job;
};

}  // namespace driver

#endif

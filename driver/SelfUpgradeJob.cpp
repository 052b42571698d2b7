/*
 * Runs a download on its own thread and leaves the outcome in a shared job, which a polling loop
 * reads; the job's destructor joins the thread, so neither job nor source may go earlier.
 */
#include "driver/SelfUpgradeJob.h"

#include "common/Log.h"
#include "common/error.h"
#include "updates/SelfUpgrade.h"

SelfUpgradeJob::SelfUpgradeJob(const SourceUrl* source_url_) : status(0), source_url(source_url_) {}

SelfUpgradeJob::~SelfUpgradeJob()
{
    boost::thread* running = thread.get();
    if (running && running->joinable())
        running->join();
}

// An empty fetch falls back to SelfUpgrade::downloadNewVersion, so a caller can put another
// function in its place.
bg_self_upgrade_task::bg_self_upgrade_task(SelfUpgradeJob* job_, fetch_t fetch_)
    : job(job_), fetch(fetch_ ? fetch_ : fetch_t([](const SourceUrl& source) { SelfUpgrade::downloadNewVersion(source); }))
{
}

void bg_self_upgrade_task::operator()()
{
    try {
        fetch(*job->source_url);
        job->status.store(1, std::memory_order_release);
    } catch (const error& e) {
        Log::stream(2, true) << "Error: " << e.getText();
        job->error_text = e.getText();
        job->error_class = e.className();
        job->status.store(2, std::memory_order_release);
    } catch (...) {
        Log::stream(1, true) << "Unexpected exception caught";
        job->error_text = "Unexpected exception caught";
        job->error_class = "internal";
        job->status.store(2, std::memory_order_release);
    }
}

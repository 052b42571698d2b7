#ifndef DRIVER_SELFUPGRADEJOB_H
#define DRIVER_SELFUPGRADEJOB_H

#include <atomic>
#include <functional>
#include <string>

#include <boost/thread/thread.hpp>

#include "common/checked_pointer.h"

class SourceUrl;

// The web interface's background download of a newer program, shared by the
// loop that polls it and the thread that fills it.
class SelfUpgradeJob {
public:
    explicit SelfUpgradeJob(const SourceUrl* source_url);
    // Waits for the thread: it still uses the job and the source.
    ~SelfUpgradeJob();
    SelfUpgradeJob(const SelfUpgradeJob&) = delete;
    SelfUpgradeJob& operator=(const SelfUpgradeJob&) = delete;

    // 0 running, 1 the new program is ready, 2 failed. Stored with release
    // ordering after the texts are complete; read the texts only after
    // loading 2 with acquire ordering.
    std::atomic<int> status;
    const SourceUrl* source_url;
    std::string error_text;
    std::string error_class;
    checked_autoclean_pointer<boost::thread> thread;
};

// The thread body: fetches the new program and sets the job's status once;
// nothing leaves the thread as an exception.
class bg_self_upgrade_task {
public:
    typedef std::function<void(const SourceUrl&)> fetch_t;

    explicit bg_self_upgrade_task(SelfUpgradeJob* job, fetch_t fetch = nullptr);
    void operator()();

private:
    SelfUpgradeJob* job;
    fetch_t fetch;
};

#endif

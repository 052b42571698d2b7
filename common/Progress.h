#ifndef COMMON_PROGRESS_H
#define COMMON_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "common/Constants.h"
#include "common/Lock.h"

// The progress record other processes (chiefly the status server) read while
// a run goes on. Its layout is shared with them byte for byte: host byte
// order, every text NUL-terminated and cut to its field's size less one.
struct ProgressRecord {
    uint32_t stage;
    uint32_t stage_n;
    char stage_id[80];
    char stage_title[4096];
    uint32_t step;
    uint32_t step_n;
    char step_id[80];
    char step_title[4096];
    uint8_t finished;
    uint8_t failed;
    char error_text[8096];
    char cookie[4096];
    // The errno of the status server's failed bind, 0 while none failed.
    uint8_t server_error;
    char padding[1];
};

static_assert(std::is_standard_layout<ProgressRecord>::value, "the record is shared raw memory");
static_assert(offsetof(ProgressRecord, stage) == 0, "stage");
static_assert(offsetof(ProgressRecord, stage_n) == 4, "stage_n");
static_assert(offsetof(ProgressRecord, stage_id) == 8, "stage_id");
static_assert(offsetof(ProgressRecord, stage_title) == 88, "stage_title");
static_assert(offsetof(ProgressRecord, step) == 4184, "step");
static_assert(offsetof(ProgressRecord, step_n) == 4188, "step_n");
static_assert(offsetof(ProgressRecord, step_id) == 4192, "step_id");
static_assert(offsetof(ProgressRecord, step_title) == 4272, "step_title");
static_assert(offsetof(ProgressRecord, finished) == 8368, "finished");
static_assert(offsetof(ProgressRecord, failed) == 8369, "failed");
static_assert(offsetof(ProgressRecord, error_text) == 8370, "error_text");
static_assert(offsetof(ProgressRecord, cookie) == 16466, "cookie");
static_assert(offsetof(ProgressRecord, server_error) == 20562, "server_error");
static_assert(offsetof(ProgressRecord, padding) == 20563, "padding");
static_assert(sizeof(ProgressRecord) == 20564, "size of the shared segment");

// Keeps the threads of this process apart while one of them uses the record:
// lock 2 only excludes other processes. Recursive, so a nested access in one
// thread cannot deadlock.
class ProgressThreadGuard {
protected:
    ProgressThreadGuard();
    ~ProgressThreadGuard();
    ProgressThreadGuard(const ProgressThreadGuard&) = delete;
    ProgressThreadGuard& operator=(const ProgressThreadGuard&) = delete;
};

// One access to the record, on the stack: holds lock 2 of the lock file from
// attach (construction) to detach (destruction). When the segment cannot be
// had, or is not one this user created as expected, the access works on a
// record private to this process instead.
class ProgressShm : private ProgressThreadGuard, public Lock {
public:
    explicit ProgressShm(int key = PROGRESS_SHM_KEY, const std::string& lock_path = LOCK_FILE_PATH);
    ~ProgressShm() noexcept(false);

    ProgressRecord* data();
    // Has the kernel remove the segment once the last process detached it.
    void mark_for_removal();

private:
    void attach(int key);
    void detach();
    void use_private_record(const std::string& why);

    int segment_id;
    void* address;
};

// The writers' interface. Every operation but set_cookie logs its failures
// and never throws.
class Progress {
public:
    explicit Progress(int key = PROGRESS_SHM_KEY, const std::string& lock_path = LOCK_FILE_PATH);

    void stage(unsigned number, unsigned steps);
    void step(const std::string& id, const std::string& title);
    void fail(const std::string& text);
    void finish();
    // finish() unless a step marked the run failed: what a session of
    // several jobs leaves is how its last job ended.
    void finishUnlessFailed();
    void set_cookie(const std::string& cookie);

private:
    int key;
    std::string lock_path;
};

#endif

/*
 * Every Progress call builds a ProgressShm on the stack, changes some fields through data() and
 * lets the destructor detach. Construction takes the process-wide mutex, then the file lock, then
 * the segment; destruction lets go in the reverse order. Values survive between calls because
 * detaching does not remove the segment. Where it cannot be used, the same calls work on one heap
 * record instead.
 */
#include "common/Progress.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "common/Log.h"
#include "common/error.h"
#include "messages/Messages.h"

namespace {

// Lock order: the outermost of the process. Held through one access to the
// record, which takes the lock file's state mutex, looks texts up and logs.
std::recursive_mutex record_mutex;

// Created at the first failure to get the segment and kept until the process ends.
ProgressRecord* private_record = nullptr;

// Relies on the GNU strerror_r, which returns the text's address and may leave buf unused. The
// returned string is a copy, so it outlives buf.
std::string reason(int err)
{
    char buf[256];
    return strerror_r(err, buf, sizeof buf);
}

// Bytes after the terminating NUL keep what they held.
template <size_t N>
void put_text(char (&field)[N], const std::string& text)
{
    // Stops at a NUL inside the text and leaves room for the terminator: 100 characters for the
    // 80-byte stage_id store 79, with the NUL at index 79. The cut counts bytes, so it can split a
    // multibyte character.
    size_t length = std::min(::strnlen(text.c_str(), text.size()), N - 1);
    memcpy(field, text.data(), length);
    field[length] = '\0';
}

// A record left by someone else need not be terminated.
template <size_t N>
std::string get_text(const char (&field)[N])
{
    return std::string(field, ::strnlen(field, N));
}

struct StageName {
    const char* id;
    const char* message;
};

// Indexed by the number given to stage(), so the order matters; the last index, 4, is also the
// stage_n written there.
const StageName stage_names[] = {
    {"init", "progress_stage_init"},
    {"prep", "progress_stage_prep"},
    {"resolv", "progress_stage_resolv"},
    {"download", "progress_stage_download"},
    {"inst", "install_start"},
};

} // namespace

ProgressThreadGuard::ProgressThreadGuard()
{
    record_mutex.lock();
}

ProgressThreadGuard::~ProgressThreadGuard()
{
    record_mutex.unlock();
}

// If attach() throws, this class's destructor does not run, but those of the bases do, so the file
// lock and the mutex are still released.
ProgressShm::ProgressShm(int key, const std::string& lock_path)
    : Lock(2, true, lock_path), segment_id(-1), address(nullptr)
{
    attach(key);
}

ProgressShm::~ProgressShm() noexcept(false)
{
    detach();
}

void ProgressShm::attach(int key)
{
    int id = ::shmget(static_cast<key_t>(key), sizeof(ProgressRecord), IPC_CREAT | 0600);
    if (id < 0) {
        use_private_record(reason(errno));
        return;
    }
    // Another local user may have created the segment first, to read or to
    // forge what the status server reports: use only our own, as we make it.
    struct shmid_ds info;
    if (::shmctl(id, IPC_STAT, &info) != 0) {
        use_private_record(reason(errno));
        return;
    }
    // shmget also opens an existing segment, even a larger one, hence the exact size test. Owner
    // and creator are both compared because IPC_SET can change the owner but not the creator.
    uid_t me = ::geteuid();
    if (info.shm_perm.uid != me || info.shm_perm.cuid != me || (info.shm_perm.mode & 0777) != 0600 ||
        info.shm_segsz != sizeof(ProgressRecord)) {
        std::ostringstream why;
        why << "the segment is not this user's own (owner " << info.shm_perm.uid << ", creator "
            << info.shm_perm.cuid << ", mode 0" << std::oct << (info.shm_perm.mode & 0777) << std::dec
            << ", " << info.shm_segsz << " bytes)";
        use_private_record(why.str());
        return;
    }
    void* at = ::shmat(id, nullptr, 0);
    // shmat reports failure as -1, not null. Unlike the failures above, this one throws.
    if (at == reinterpret_cast<void*>(-1))
        throw error(4, 1, 1, 2) << "Can't access to shm segment: " << reason(errno);
    segment_id = id;
    address = at;
}

// Later fallbacks find the same record, so counts go on: two step() calls on a fresh one leave
// step at 1, then 2. The address stays null, which makes detach() do nothing.
void ProgressShm::use_private_record(const std::string& why)
{
    Log::stream(0, true) << "Error: Can't create/access to shm segment: " << why;
    Log::stream(0, true) << "Remove status reporter feature will unavailable.";
    segment_id = -1;
    if (!private_record)
        private_record = new ProgressRecord(); // zero-filled, like a new segment
}

ProgressRecord* ProgressShm::data()
{
    if (segment_id < 0 && private_record)
        return private_record;
    return static_cast<ProgressRecord*>(address);
}

void ProgressShm::detach()
{
    if (!address)
        return;
    if (::shmdt(address) != 0)
        Log::stream(0, true) << "Warning: shmdt error: " << reason(errno);
    address = nullptr;
}

void ProgressShm::mark_for_removal()
{
    // A private record has nothing to remove. After IPC_RMID the mapping stays usable until it is
    // detached.
    if (segment_id < 0 || !address)
        return;
    if (::shmctl(segment_id, IPC_RMID, nullptr) != 0)
        Log::stream(0, true) << "Warning: can't set delete flag for shm: " << reason(errno);
}

Progress::Progress(int key_, const std::string& lock_path_) : key(key_), lock_path(lock_path_) {}

void Progress::stage(unsigned number, unsigned steps)
{
    // The access is declared inside the try, so exceptions from its destructor are caught too. The
    // handler logs after unwinding has released the mutex.
    try {
        ProgressShm shm(key, lock_path);
        ProgressRecord& r = *shm.data();
        r.stage = number;
        r.stage_n = 4;
        r.step = 0;
        r.finished = 0;
        r.failed = 0;
        r.step_n = steps;
        put_text(r.step_id, "");
        put_text(r.step_title, "");
        // Numbers 0 to 4 have names. From 5 on the number is stored, but the id and title of the
        // previous stage stay.
        if (number < sizeof stage_names / sizeof stage_names[0]) {
            put_text(r.stage_id, stage_names[number].id);
            put_text(r.stage_title, Messages().getMessage(stage_names[number].message));
        }
        Log::stream(3, true) << "Progress::stage: --- " << r.stage << "/" << r.stage_n << " (" << r.step_n
                             << " steps) " << get_text(r.stage_title);
    } catch (...) {
        Log::stream(2, true) << "Progress::stage() was interrupted by exception";
    }
}

void Progress::step(const std::string& id, const std::string& title)
{
    try {
        ProgressShm shm(key, lock_path);
        ProgressRecord& r = *shm.data();
        // The total grows with the count: after stage() announced 3 steps, a fourth call logs 4/4,
        // not 4/3.
        r.step = r.step + 1;
        if (r.step_n < r.step)
            r.step_n = r.step;
        put_text(r.step_id, id);
        put_text(r.step_title, title);
        Log::stream(3, true) << "Progress::step: " << r.step << "/" << r.step_n << " " << title;
    } catch (...) {
        Log::stream(2, true) << "Progress::step() was interrupted by exception";
    }
}

void Progress::fail(const std::string& text)
{
    try {
        ProgressShm shm(key, lock_path);
        ProgressRecord& r = *shm.data();
        // Both flags stay set until stage() or finish() clears failed; finishUnlessFailed()
        // depends on that.
        r.finished = 1;
        r.failed = 1;
        put_text(r.error_text, text);
    } catch (...) {
        Log::stream(2, true) << "Progress::fail() was interrupted by exception";
    }
}

void Progress::finish()
{
    try {
        ProgressShm shm(key, lock_path);
        ProgressRecord& r = *shm.data();
        r.finished = 1;
        r.failed = 0;
    } catch (...) {
        Log::stream(2, true) << "Progress::finish() was interrupted by exception";
    }
}

void Progress::finishUnlessFailed()
{
    try {
        ProgressShm shm(key, lock_path);
        ProgressRecord& r = *shm.data();
        // After a failure nothing needs writing, since fail() has set finished already.
        if (!r.failed)
            r.finished = 1;
    } catch (...) {
        Log::stream(2, true) << "Progress::finishUnlessFailed() was interrupted by exception";
    }
}

void Progress::set_cookie(const std::string& cookie)
{
    // With no try here, a failure to attach reaches the caller.
    ProgressShm shm(key, lock_path);
    put_text(shm.data()->cookie, cookie);
}

#ifndef COMMON_FILEOPS_H
#define COMMON_FILEOPS_H

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

// File and path helpers. Operations that change the file system write a
// debug (level 3) log line; tests for existence and type never raise.
// Errors are error (4,1,1,2) / (4,2,1,2) with catalog texts, except where
// noted: boost::filesystem::filesystem_error passes through unchanged.
namespace fileops {

// False for names beginning with "http://" or "ftp://" (disk not consulted)
// and for anything whose status cannot be read; follows symbolic links.
bool exists(const std::string& path);
bool is_directory(const std::string& path);
// An existing object that is not a directory.
bool is_file(const std::string& path);

// Removes a file, a symbolic link or an empty directory when the path exists;
// failure: "err_rmfile2" (path, reason).
void remove(const std::string& path);
// Removes a tree; the number of objects removed. Errors pass through.
std::uint64_t remove_all(const std::string& path);
// Renames, replacing an existing file at to. Errors pass through.
void rename(const std::string& from, const std::string& to);

// Creates the directory and every missing parent (mode 0755 less umask).
// False when the path existed already (whatever it is); true otherwise.
// Failure: "err_mkdir" (whole path, reason).
bool create_directory(const std::string& path);

// Replaces to with a copy of from, keeping from's permission bits (0777).
// Missing source "err_copy1", directory source "err_copy2", to still there
// after removing it "err_copy3"; a failed transfer raises the error of
// copy_file_data ("err_fileread1/2", "err_filewrite1/2"). The copy is
// flushed to disk before it returns.
void copy_file(const std::string& from, const std::string& to);
// Copies the bytes of from into to (created or truncated, mode 0666 less
// umask) and flushes to disk. Failures are error (4,2,1,2).
void copy_file_data(const std::string& from, const std::string& to);
// Creates the file (mode 0600 less umask) or empties an existing one.
void touch(const std::string& path);

// How replace_file makes the file, where a caller needs more than its mode.
struct ReplaceOptions {
    // Given to the file before it takes the name; -1 keeps the writer's.
    uid_t owner = static_cast<uid_t>(-1);
    gid_t group = static_cast<gid_t>(-1);
    // The temporary name begins with a dot, for directories whose readers
    // take every other name (/etc/cron.d).
    bool hiddenTemporary = false;
    // The file is created with mode less the umask, as open(2) would make
    // it, in place of exactly mode.
    bool lessUmask = false;
    // Runs once the file is complete and flushed, just before the rename.
    std::function<void()> beforeRename;
};

// Replaces path with content: written to a fresh temporary file beside it
// (created with mode 0600 or, with lessUmask, its final mode, never
// following a link), given its owner and mode, flushed and renamed into
// place, so readers see the old file or the new one, never a part. Failures
// remove the temporary file and raise "err_filewrite1", "err_filewrite2" or
// "err_rename" (4,2,1,2).
void replace_file(const std::string& path, const std::string& content, mode_t mode,
                  const ReplaceOptions& options = {});
// The same with the bytes of the file from; a failed read raises
// "err_fileread1" or "err_fileread2" (4,2,1,2).
void replace_file_copy(const std::string& path, const std::string& from, mode_t mode,
                       const ReplaceOptions& options = {});
// Removes what a killed writer left beside stem: the regular files of this
// process's user named stem, a dot and six letters or digits (the
// temporaries of replace_file, or of mkstemp with stem + ".XXXXXX"), never
// through a link. Only for files one process at a time writes. Returns the
// removed paths; failures are logged, never raised.
std::vector<std::string> remove_left_temporaries(const std::string& stem);

// Makes a new private file from nameTemplate, whose last six characters are
// "XXXXXX": mode 0600 under a name nobody can guess (mkstemp), path set to
// that name. Returns the descriptor, or -1 with errno set.
int create_private_file(const std::string& nameTemplate, std::string& path);

// A private file with a given content for another program to read (a key to
// import, an answers file, a script), removed again when the object goes,
// however the step that needs it ends.
class PrivateTempFile {
public:
    PrivateTempFile() = default;
    ~PrivateTempFile() { remove(); }
    PrivateTempFile(const PrivateTempFile&) = delete;
    PrivateTempFile& operator=(const PrivateTempFile&) = delete;

    // Makes the file (as create_private_file) holding content, and closes
    // it. Returns 0, or the errno of the step that failed: path() is empty
    // when the file could not be made, and names the file when writing or
    // closing it failed. A file made before is removed first.
    int create(const std::string& nameTemplate, std::string_view content);
    const std::string& path() const { return name; }
    // Removes the file now.
    void remove();

private:
    std::string name;
};

// Size in bytes (64-bit). Errors pass through.
std::uint64_t file_size(const std::string& path);
// Modification time. Errors pass through.
time_t last_write_time(const std::string& path);

// Text after the last '/'; the whole text without '/'.
std::string basename(const std::string& path);
std::string filename(const std::string& path);
// Text before the last '/'; empty without '/' (and for "/name").
std::string dirname(const std::string& path);
std::string parent(const std::string& path);
std::string copy_path(const std::string& path);

}  // namespace fileops

// Appends c unless text already ends with it.
void appendIfMissing(std::string& text, char c);
// Removes every trailing c.
void stripTrailing(std::string& text, char c);

// Home directory of the effective user from the user account database,
// looked up once and cached; "/root" (or "/") when the user has no entry.
//
// Tests: set_home_dir_override(tempDir) makes every later get_home_dir()
// return tempDir (no lookup, cache untouched); set_home_dir_override("")
// restores the real lookup. Not thread-safe; set it before the code runs.
std::string get_home_dir();
void set_home_dir_override(const std::string& dir);
// The uncached lookup for one user id (what get_home_dir does for the
// effective user); the fallback for a user without an entry is "/root"
// when that exists, else "/".
std::string lookup_home_dir(uid_t uid);

#endif

/*
 * Tests, creates, copies, replaces and removes files, and finds a user's home directory. Both
 * replace functions run through replaceWith, which fills a temporary file, sets owner and mode,
 * flushes, closes and renames it; they differ only in the callback that supplies the bytes. The
 * two copy functions open their files and hand the descriptors to transfer, which closes them.
 * Home directory lookup shares two process-wide strings: an override, consulted first, and a cache
 * filled on demand.
 */
#include "fileops.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>

#include "common/FdWrite.h"
#include "common/Log.h"
#include "common/TimeUtils.h"
#include "common/error.h"
#include "messages/Text.h"

namespace bfs = boost::filesystem;

namespace {

// Callers choose only rep among the codes. With 2, a package-step report gains the
// "error_rep_again" sentence; with 1 it does not.
error fileError(int rep, const char* id, std::initializer_list<FormatArg> args,
                const char* prefix = "")
{
    error e(4, rep, 1, 2);
    e << prefix << formatText(id, args);
    return e;
}

bool statusExists(const bfs::file_status& st)
{
    return st.type() != bfs::status_error && st.type() != bfs::file_not_found;
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

// Moves every byte of fromFd into toFd, then flushes and closes both.
// Interrupted reads are repeated.
void transfer(int fromFd, int toFd, const std::string& from, const std::string& to)
{
    // Both descriptors belong to this function from here on and are closed on failure too, so a
    // caller must not close them after the call, whether it returns or throws.
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fromFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved first, because the closes below may overwrite errno before the message is
            // built.
            int err = errno;
            closeQuietly(toFd);
            closeQuietly(fromFd);
            throw fileError(2, "err_fileread2", {from, std::strerror(err)});
        }
        if (got == 0)
            break;
        if (!writeAll(toFd, buffer, static_cast<size_t>(got))) {
            int err = errno;
            closeQuietly(toFd);
            closeQuietly(fromFd);
            throw fileError(2, "err_filewrite2", {to, std::strerror(err)});
        }
    }
    // A write can succeed while the data is only in memory; fsync brings a late disk error to
    // light while it can still be reported.
    if (::fsync(toFd) != 0) {
        int err = errno;
        closeQuietly(toFd);
        closeQuietly(fromFd);
        throw fileError(2, "err_filewrite2", {to, std::strerror(err)}, "[fsync] ");
    }
    // The descriptor is not closed a second time after a failure: its number may already be in use
    // for another file.
    if (::close(toFd) != 0) {
        int err = errno;
        closeQuietly(fromFd);
        throw fileError(2, "err_filewrite2", {to, std::strerror(err)}, "[close] ");
    }
    if (::close(fromFd) != 0)
        throw fileError(2, "err_fileread2", {from, std::strerror(errno)}, "[close] ");
}

// A new file beside path that nobody else has opened: O_EXCL never takes
// an existing name or follows a link. Made here, not by mkstemp, so that the
// caller chooses the mode it is created with.
int createTemporary(const std::string& path, bool hidden, mode_t mode, std::string& name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string::size_type slash = path.rfind('/');
    // "/etc/cron.d/job" becomes "/etc/cron.d/.job". Without a slash, npos + 1 wraps to 0, so the
    // directory part is empty and the whole path is the name.
    std::string stem = hidden ? path.substr(0, slash + 1) + "." + path.substr(slash + 1) : path;
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // remove_left_temporaries recognises this shape, a dot and six letters or digits after the
        // stem, so the two must change together. For a hidden temporary the stem to pass there
        // includes the leading dot.
        name = stem + ".";
        // The subtraction leaves out the array's closing NUL, which would cut the name short.
        for (int i = 0; i < 6; ++i)
            name += letters[random() % (sizeof letters - 1)];
        int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        // Only a name already taken is worth another try. Any other failure goes back at once with
        // its errno, which the caller puts in the message.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void writeWhole(int fd, const char* data, size_t size, const std::string& path)
{
    if (!writeAll(fd, data, size))
        throw fileError(2, "err_filewrite2", {path, std::strerror(errno)});
}

// The one sequence behind replace_file: fill writes the bytes into fd.
void replaceWith(const std::string& path, mode_t mode, const fileops::ReplaceOptions& options,
                 const std::function<void(int)>& fill)
{
    std::string temp;
    // Without lessUmask the file stays private to its owner until the content is complete and
    // fchmod below opens it up. With lessUmask, open applies the umask to mode and no fchmod
    // follows.
    int fd = createTemporary(path, options.hiddenTemporary, options.lessUmask ? mode : 0600, temp);
    if (fd < 0)
        throw fileError(2, "err_filewrite1", {path, std::strerror(errno)});
    try {
        // fill must leave fd open: it is still needed for the owner, mode and flush, and is closed
        // here on both the normal and the failing path.
        fill(fd);
        // Owner before mode: a change of owner drops the set-id bits.
        if ((options.owner != static_cast<uid_t>(-1) || options.group != static_cast<gid_t>(-1)) &&
            ::fchown(fd, options.owner, options.group) != 0)
            throw fileError(2, "err_filewrite1", {path, std::strerror(errno)});
        // fchmod ignores the umask, so the file gets exactly mode.
        if (!options.lessUmask && ::fchmod(fd, mode) != 0)
            throw fileError(2, "err_filewrite1", {path, std::strerror(errno)});
        // Flushed before the rename, so that a crash can't leave the final name on a file whose
        // content never reached the disk.
        if (::fsync(fd) != 0)
            throw fileError(2, "err_filewrite2", {path, std::strerror(errno)});
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // Kept outside the try block, whose handler closes fd itself and would close it twice.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        throw fileError(2, "err_filewrite2", {path, std::strerror(err)});
    }
    // The descriptor is closed by now, so only the temporary name needs cleaning up. A
    // beforeRename that throws cancels the replacement and leaves path as it was.
    try {
        if (options.beforeRename)
            options.beforeRename();
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // The temporary lies in the same directory as path, hence normally on the same file system,
    // which rename needs to swap the name in one step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        error e(4, 2, 1, 2);
        e << formatText("err_rename", {temp, path, std::strerror(err)});
        throw e;
    }
}

}  // namespace

namespace fileops {

bool exists(const std::string& path)
{
    Log::stream line(3, true);
    line << "fileops::exists: " << path;
    if (path.compare(0, 7, "http://") == 0 || path.compare(0, 6, "ftp://") == 0) {
        line << " - " << "no (not local)";
        return false;
    }
    try {
        if (statusExists(bfs::status(path))) {
            line << " - yes";
            return true;
        }
        line << " - no";
    } catch (const bfs::filesystem_error& e) {
        line << " -  " << e.what();
    }
    return false;
}

bool is_directory(const std::string& path)
{
    try {
        return bfs::status(path).type() == bfs::directory_file;
    } catch (const bfs::filesystem_error& e) {
        Log::stream(3, true) << e.what();
    }
    return false;
}

bool is_file(const std::string& path)
{
    try {
        bfs::file_status st = bfs::status(path);
        // Devices, sockets and pipes therefore count as files too.
        return statusExists(st) && st.type() != bfs::directory_file;
    } catch (const bfs::filesystem_error& e) {
        Log::stream(3, true) << e.what();
    }
    return false;
}

void remove(const std::string& path)
{
    Log::stream(3, true) << "fileops::remove(" << path << ")";
    if (!statusExists(bfs::status(path)))
        return;
    boost::system::error_code ec;
    // The error_code form reports failure without throwing, so the reason can be raised as this
    // program's own error. A file that vanished since the test above is no failure.
    bfs::remove(path, ec);
    if (ec)
        throw fileError(1, "err_rmfile2", {path, ec.message()});
}

std::uint64_t remove_all(const std::string& path)
{
    Log::stream(3, true) << "fileops::remove_all(" << path << ")";
    return bfs::remove_all(path);
}

void rename(const std::string& from, const std::string& to)
{
    Log::stream(3, true) << "fileops::rename(" << from << ", " << to << ")";
    bfs::rename(from, to);
}

bool create_directory(const std::string& path)
{
    Log::stream(3, true) << "fileops::create_directory(" << path << ")";
    if (exists(path))
        return false;
    // Each pass handles the prefix that ends before a slash or at the end of the path: "/a/b"
    // tries "/a", then "/a/b". Starting at 1 keeps a leading slash from giving an empty prefix.
    for (std::string::size_type i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/')
            continue;
        std::string prefix = path.substr(0, i);
        struct stat st;
        // stat follows links, so a link to a directory serves as a parent.
        if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        if (::mkdir(prefix.c_str(), 0755) == 0)
            continue;
        int err = errno;
        // Someone else may have made it in the meantime.
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        Log::stream(1, true) << "Can't create directory " << path << ": error in create " << prefix
                             << ": " << std::strerror(err);
        throw fileError(1, "err_mkdir", {path, std::strerror(err)});
    }
    return true;
}

void copy_file(const std::string& from, const std::string& to)
{
    Log::stream(3, true) << "fileops::copy_file(" << from << ", " << to << ")";
    if (!exists(from))
        throw fileError(1, "err_copy1", {from});
    if (is_directory(from))
        throw fileError(1, "err_copy2", {from, to});
    // The old destination goes first because the O_EXCL open below fails on any existing name. If
    // a later step fails, the old file is not brought back.
    remove(to);
    sleepMillis(100);
    if (exists(to))
        throw fileError(1, "err_copy3", {from, to});

    int fromFd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fromFd < 0)
        throw fileError(2, "err_fileread1", {from, std::strerror(errno)});
    struct stat st;
    if (::fstat(fromFd, &st) != 0) {
        int err = errno;
        ::close(fromFd);
        throw fileError(2, "err_fileread1", {from, std::strerror(err)});
    }
    // The copy often backs up a file holding credentials: it is created with
    // the source's permission bits from the start, so it is never readable
    // by more users than the source, and O_EXCL refuses to follow a link
    // planted at the destination.
    mode_t mode = st.st_mode & 0777;
    int toFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (toFd < 0) {
        int err = errno;
        ::close(fromFd);
        throw fileError(2, "err_filewrite1", {to, std::strerror(err)});
    }
    try {
        // open took the umask off the mode; this restores the bits. A 0664 source under umask 022
        // is created as 0644 and becomes 0664 here.
        if (::fchmod(toFd, mode) != 0) {
            int err = errno;
            ::close(toFd);
            ::close(fromFd);
            throw fileError(2, "err_filewrite2", {to, std::strerror(err)});
        }
        // transfer closes both descriptors even when it throws, so the handler below removes only
        // the name.
        transfer(fromFd, toFd, from, to);
    } catch (...) {
        // A half-written copy would pass for a good backup later.
        ::unlink(to.c_str());
        throw;
    }
}

void copy_file_data(const std::string& from, const std::string& to)
{
    int fromFd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fromFd < 0)
        throw fileError(2, "err_fileread1", {from, std::strerror(errno)});
    // An existing file is emptied in place and keeps its owner and mode; 0666 less the umask
    // applies only to a new one. Unlike copy_file, this follows a link at to.
    int toFd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (toFd < 0) {
        int err = errno;
        ::close(fromFd);
        throw fileError(2, "err_filewrite1", {to, std::strerror(err)});
    }
    transfer(fromFd, toFd, from, to);
}

void touch(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw fileError(2, "err_filewrite1", {path, std::strerror(errno)});
    ::close(fd);
}

int create_private_file(const std::string& nameTemplate, std::string& path)
{
    // mkstemp writes the chosen name over the X characters, so it needs a writable, NUL-terminated
    // copy of the template.
    std::vector<char> name(nameTemplate.begin(), nameTemplate.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    // path is left alone on failure; PrivateTempFile::create relies on this to keep its name empty
    // when no file was made.
    if (fd >= 0)
        path = name.data();
    return fd;
}

int PrivateTempFile::create(const std::string& nameTemplate, std::string_view content)
{
    // Must come before name is overwritten, or the earlier file would lose its only record and
    // stay on disk.
    remove();
    int fd = create_private_file(nameTemplate, name);
    if (fd < 0)
        return errno;
    // The first error is the one returned: a failed close counts only if the write succeeded.
    // After either failure name stays set, so remove() or the destructor still deletes the file.
    int err = writeAll(fd, content) ? 0 : errno;
    if (::close(fd) != 0 && err == 0)
        err = errno;
    return err;
}

void PrivateTempFile::remove()
{
    if (!name.empty())
        ::unlink(name.c_str());
    // Clearing the name makes a second call, such as the destructor's, do nothing.
    name.clear();
}

std::uint64_t file_size(const std::string& path)
{
    return bfs::file_size(path);
}

time_t last_write_time(const std::string& path)
{
    return bfs::last_write_time(path);
}

std::string basename(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    // A path ending in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string filename(const std::string& path)
{
    return basename(path);
}

std::string dirname(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string parent(const std::string& path)
{
    return dirname(path);
}

std::string copy_path(const std::string& path)
{
    return path;
}

std::vector<std::string> remove_left_temporaries(const std::string& stem)
{
    std::vector<std::string> removed;
    std::string::size_type slash = stem.rfind('/');
    // For "/etc/app.conf" dir is "/etc" and the prefix "app.conf.", so "app.conf.Ab12Cd" fits. A
    // slash at position 0 is kept, as the directory is then the root itself.
    std::string dir = slash == std::string::npos ? "." : stem.substr(0, slash == 0 ? 1 : slash);
    std::string prefix = (slash == std::string::npos ? stem : stem.substr(slash + 1)) + ".";
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return removed;
    // On success the listing owns fd and closedir closes it; until then fd still serves the calls
    // below. On failure fd remains ours to close.
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return removed;
    }
    while (struct dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        // The length test comes first and guarantees exactly six characters after the prefix for
        // the loop below.
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        bool temporary = true;
        for (size_t i = prefix.size(); i < name.size(); ++i)
            temporary = temporary && std::isalnum(static_cast<unsigned char>(name[i]));
        struct stat st;
        // Without following links, a symbolic link shows up as a link and fails the regular-file
        // test, so it is passed over. Files of other users are passed over as well.
        if (!temporary || ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        // The root is replaced by nothing to avoid a double slash; a stem without a directory
        // gives "./name".
        std::string path = (dir == "/" ? "" : dir) + "/" + name;
        // Removal relative to fd acts in the directory that was listed, even if its path has been
        // renamed meanwhile.
        if (::unlinkat(fd, name.c_str(), 0) == 0)
            removed.push_back(path);
        else
            Log::stream(0, true) << "Warning: can't remove " << path << ": " << std::strerror(errno);
    }
    ::closedir(listing);
    for (const std::string& path : removed)
        Log::stream(1, true) << "Removed " << path << ", left by an earlier run";
    return removed;
}

void replace_file(const std::string& path, const std::string& content, mode_t mode, const ReplaceOptions& options)
{
    replaceWith(path, mode, options, [&](int fd) { writeWhole(fd, content.data(), content.size(), path); });
}

void replace_file_copy(const std::string& path, const std::string& from, mode_t mode, const ReplaceOptions& options)
{
    replaceWith(path, mode, options, [&](int fd) {
        // Opened only once the temporary exists; an error thrown from here makes replaceWith
        // delete it. As path is untouched until the rename, from may even name the same file.
        int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0)
            throw fileError(2, "err_fileread1", {from, std::strerror(errno)});
        char buffer[65536];
        for (;;) {
            ssize_t got = ::read(in, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                int err = errno;
                ::close(in);
                throw fileError(2, "err_fileread2", {from, std::strerror(err)});
            }
            if (got == 0)
                break;
            try {
                // Only in is closed on failure, since fd belongs to replaceWith.
                writeWhole(fd, buffer, static_cast<size_t>(got), path);
            } catch (...) {
                ::close(in);
                throw;
            }
        }
        ::close(in);
    });
}

}  // namespace fileops

void appendIfMissing(std::string& text, char c)
{
    if (text.empty() || text.back() != c)
        text += c;
}

void stripTrailing(std::string& text, char c)
{
    std::string::size_type end = text.find_last_not_of(c);
    // "a//" stripped of '/' becomes "a". Text that is empty or nothing but c finds no other
    // character and ends up empty.
    text.erase(end == std::string::npos ? 0 : end + 1);
}

namespace {

std::string& homeDirCache()
{
    // Created on first use, so it is ready even for a call made during another unit's static
    // initialisation.
    static std::string cache;
    return cache;
}

std::string& homeDirOverride()
{
    static std::string dir;
    return dir;
}

}  // namespace

std::string lookup_home_dir(uid_t uid)
{
    Log::stream(3, true) << "DEBUG: get_home_dir: myUID=" << uid;
    // getpwuid may return null without setting errno when there is no entry, so an old value must
    // not be left to be logged as the reason.
    errno = 0;
    // This record only feeds the log; the directory returned comes from the scan below.
    struct passwd* record = ::getpwuid(uid);
    int err = errno;
    Log::stream(3, true) << "DEBUG: get_home_dir: myPWD=" << static_cast<const void*>(record);
    if (!record)
        Log::stream(3, true) << "DEBUG: get_home_dir: Can't get getpwuid: " << std::strerror(err);

    // The directory is copied out because endpwent and later account lookups may invalidate the
    // entry's strings.
    char buffer[4096];
    buffer[0] = '\0';
    bool found = false;
    ::setpwent();
    for (;;) {
        struct passwd* line = ::getpwent();
        Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine=" << static_cast<const void*>(line);
        if (!line)
            break;
        // The first entry with this uid wins when several accounts share it.
        if (line->pw_uid != uid)
            continue;
        const char* dir = line->pw_dir ? line->pw_dir : "";
        std::strncpy(buffer, dir, sizeof buffer - 1);
        // strncpy adds no NUL when it fills its limit, so a directory longer than 4095 bytes is
        // cut there and ended here.
        buffer[sizeof buffer - 1] = '\0';
        Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine not NULL, get value " << buffer;
        found = true;
        break;
    }
    // The fallback covers only a missing entry; one with an empty directory returns an empty
    // string.
    if (!found) {
        if (fileops::exists("/root")) {
            Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine is NULL, return /root";
            std::strcpy(buffer, "/root");
        } else {
            Log::stream(3, true) << "DEBUG: get_home_dir: passwdLine is NULL, return /";
            std::strcpy(buffer, "/");
        }
    }
    ::endpwent();
    Log::stream(3, true) << "DEBUG: get_home_dir: return " << buffer;
    return buffer;
}

std::string get_home_dir()
{
    if (!homeDirOverride().empty())
        return homeDirOverride();
    std::string& cache = homeDirCache();
    if (!cache.empty())
        return cache;
    // The directory stays that of the effective user at the first lookup, even if the process
    // changes user later. An empty result does not count as cached and is looked up again.
    cache = lookup_home_dir(::geteuid());
    return cache;
}

void set_home_dir_override(const std::string& dir)
{
    homeDirOverride() = dir;
}

/*
 * Asks rpm for the installed packages in the line format that Repository::addFromCache reads. The
 * brief list goes straight from the command's pipe into the repository, while the full one is
 * first written to cacheFile, then reopened, checked and loaded, so readFull depends on
 * writeCacheFile having finished and closed the file. A separate query gets the version of one
 * package without touching the repository. Failures leave as error objects classified as system
 * errors, except in that last query, where a failed command counts as no answer.
 */
#include "packages/SourceSysRPM.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <vector>

#include "common/ChildProcess.h"
#include "common/CommandOutput.h"
#include "common/FdWrite.h"
#include "common/Log.h"
#include "common/Progress.h"
#include "common/StringUtils.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/Repository.h"

namespace {

// Appended directly to the command, hence the leading blank. The raw string leaves \n for rpm to
// expand; rpm repeats a part in square brackets for each entry of its arrays, and X: ends each
// package's record.
const char* const BRIEF_FORMAT =
    R"( -qa --queryformat 'F:system_installed_brief_%{NAME}-%{VERSION}-%{RELEASE}.rpm\nN:%{NAME}\nE:%{EPOCH}\nV:%{VERSION}\nL:%{RELEASE}\nA:%{ARCH}\nf:%{INSTALLTIME}\nB:%{BUILDTIME}\n[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\n]X:\n' )";

// Files are listed as P: lines as well, so a requirement on a path can be met by name. rpm has a
// digest for regular files and a target for symbolic links, so the 5: line can carry either. Here
// the F: name includes the architecture, which the brief one lacks.
const char* const FULL_FORMAT =
    R"( -qa --queryformat 'F:system_installed_%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}.rpm\nN:%{NAME}\nE:%{EPOCH}\nV:%{VERSION}\nL:%{RELEASE}\nA:%{ARCH}\nf:%{INSTALLTIME}\nB:%{BUILDTIME}\n[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\n][P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\n][P:%{FILENAMES}\nm:%{FILEMODES}\n5:%{FILEMD5S}%{FILELINKTOS}\n][C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\n][O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\n]X:\n')";

// An output stream into a file descriptor that remembers a failed write.
class FdBuffer : public std::streambuf {
public:
    explicit FdBuffer(int fd) : fd(fd), buffer(65536) { setp(buffer.data(), buffer.data() + buffer.size()); }
    // Writes what is left but cannot report a failure, so the owner calls flushBuffer itself when
    // the result matters. The descriptor is not closed here.
    ~FdBuffer() override { flushBuffer(); }

    bool failed() const { return writeError != 0; }
    int lastError() const { return writeError; }

    bool flushBuffer()
    {
        if (!writeAll(fd, pbase(), static_cast<size_t>(pptr() - pbase())))
            writeError = errno;
        // The buffer is emptied even after a failed write, so that data is dropped. writeError is
        // not reset: one failure makes each later flush return false as well.
        setp(buffer.data(), buffer.data() + buffer.size());
        return writeError == 0;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!flushBuffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // c may be eof, a request to flush only; not_eof turns it into another value, since
        // returning eof would mean failure.
        return traits_type::not_eof(c);
    }
    int sync() override { return flushBuffer() ? 0 : -1; }

private:
    int fd;
    std::vector<char> buffer;
    int writeError = 0;
};

// Changes the caught object in place, so the caller's plain "throw;" passes on the same error with
// its class and message added.
void classify(error& e, const char* messageId)
{
    e.classify(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage(messageId);
}

void announce(const char* id)
{
    std::string text = Messages().getMessage(id);
    Progress().step(id, text);
    Log::stream(0, true) << text;
}

} // namespace

SourceSysRPM::SourceSysRPM(Repository* repository_, const std::string& rpmCommand_,
                           const std::string& cacheFile_)
    : Source(repository_), rpmCommand(rpmCommand_), cacheFile(cacheFile_)
{
}

SourceSysRPM::~SourceSysRPM() {}

std::string SourceSysRPM::briefQuery() const
{
    return rpmCommand + BRIEF_FORMAT;
}

std::string SourceSysRPM::fullQuery() const
{
    return rpmCommand + FULL_FORMAT;
}

void SourceSysRPM::readBrief()
{
    announce("check_system_packages");
    try {
        SystemCmd cmd(briefQuery(), SystemCmd::READ, true);
        repository->addFromCache(cmd.file, Package::INSTALLED, Repository::DUPS_ADD, this);
    } catch (error& e) {
        classify(e, "err_rpm_info_brief");
        throw;
    }
}

FILE* SourceSysRPM::openTrustedCache(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the one that will be
    // read. It must be a regular file owned by root; otherwise the caller sees EPERM.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        ::close(fd);
        errno = EPERM;
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "r");
    if (!file) {
        // close may overwrite errno, so the reason for fdopen's failure is kept. On success the
        // stream owns fd, and fclose closes both.
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

void SourceSysRPM::writeCacheFile()
{
    // The name is fixed and lies in a shared directory: whatever stands
    // there is removed and the file made anew, never followed or reused.
    struct stat st;
    // lstat looks at a symbolic link itself, and unlink removes the link and not its target. rmdir
    // takes only an empty directory; one with content ends in the error below. ENOENT is accepted
    // because the name is then free anyway.
    if (::lstat(cacheFile.c_str(), &st) == 0) {
        int gone = S_ISDIR(st.st_mode) ? ::rmdir(cacheFile.c_str()) : ::unlink(cacheFile.c_str());
        if (gone != 0 && errno != ENOENT)
            throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read") << "\n"
                                             << cacheFile << ": " << std::strerror(errno);
    }
    int fd = ::open(cacheFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read") << "\n"
                                         << cacheFile << ": " << std::strerror(errno);
    std::ostringstream errors;
    bool written = true;
    int writeError = 0;
    {
        FdBuffer buffer(fd);
        std::ostream out(&buffer);
        try {
            runCommand(fullQuery(), false, true, &out, &errors);
        } catch (error& e) {
            // Empties the buffer while fd is still open; the destructor, which runs after the
            // close, then has nothing left to write.
            buffer.flushBuffer();
            ::close(fd);
            if (!errors.str().empty())
                Log::stream(1, true) << errors.str();
            classify(e, "err_rpm_info_full");
            throw;
        }
        written = buffer.flushBuffer();
        writeError = buffer.lastError();
    }
    // close can be the first to report a write that failed late. It runs in either case, but an
    // earlier write error keeps its own errno.
    if (::close(fd) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written)
        throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_rpm_info_full") << "\n"
                                         << cacheFile << ": " << std::strerror(writeError);
}

void SourceSysRPM::readFull()
{
    announce("read_system_packages");
    writeCacheFile();
    Log::stream(1, true) << "read cache file";
    FILE* file = openTrustedCache(cacheFile);
    if (!file)
        throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read");
    try {
        repository->addFromCache(file, Package::INSTALLED, Repository::DUPS_REPLACE, this);
    } catch (...) {
        // The stream is closed here for any exception type, since nothing else owns it.
        std::fclose(file);
        throw;
    }
    if (std::fclose(file) != 0)
        throw error(ERR_SYSTEM, 1, 1, 2) << Messages().getMessage("err_rpm_info_full_read_done");
}

std::string SourceSysRPM::getPkgVersionFromSystemDirectly(const std::string& name)
{
    std::vector<std::string> lines;
    try {
        lines = getCommandOutput(rpmCommand + " -q --queryformat '%{VERSION}\\n' " + shellQuote(name));
    } catch (const error&) {
        lines.clear();
    }
    // Only a single line counts as an answer: a name installed in two versions gives two lines and
    // returns the empty string, just as a failed query does.
    if (lines.size() == 1) {
        Log::stream(3, true) << "DEBUG: SourceSysRPM::getPkgVersionFromSystemDirectly " << name
                             << " version " << lines[0] << " installed in system";
        return lines[0];
    }
    Log::stream(3, true) << "DEBUG: SourceSysRPM::getPkgVersionFromSystemDirectly " << name
                         << " not installed in system";
    return std::string();
}

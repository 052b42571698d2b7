/*
 * Replaces or creates one file named by a patch. The constructor checks the target's text, prepare
 * looks at the file system, works out mode and ownership and fetches the content, and apply puts
 * the content in place. setPermissions has to come before prepare, which is where its values are
 * used. An empty localPath is how a skipped prepare tells apply to do nothing. Replaced targets
 * gather in the static patchedFiles, shared by all instances, until restoreSecurityContexts passes
 * them to the labelling tool and clears the list.
 */
#include "messages/Text.h"
#include "updates/MUEntityFile.h"

#include <grp.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "fetch/FileFetcher.h"
#include "fetch/SourceUrl.h"
#include "common/ChildProcess.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"

std::vector<std::string> MUEntityFile::patchedFiles;

namespace {

// The root as a directory prefix: "/" stays, "/srv/x" becomes "/srv/x/".
std::string rootPrefix(const std::string& root)
{
    std::string prefix = root.empty() ? "/" : root;
    if (prefix[prefix.size() - 1] != '/')
        prefix += '/';
    return prefix;
}

bool lexicallyInside(const std::string& path, const std::string& root)
{
    // The closing slash of the prefix keeps "/srv/xy" from counting as inside "/srv/x". The root
    // "/srv/x" itself does not count as inside either.
    return path.compare(0, rootPrefix(root).size(), rootPrefix(root)) == 0;
}

std::string realPath(const std::string& path)
{
    char buf[PATH_MAX];
    // realpath fails when a component does not exist, so an empty result means the path could not
    // be resolved.
    if (!::realpath(path.c_str(), buf))
        return std::string();
    return buf;
}

std::string parentOf(const std::string& path)
{
    std::string dir = fileops::dirname(path);
    return dir.empty() ? "/" : dir;
}

error targetError(const std::string& target, const char* why)
{
    return error(1, 1, 1, 2) << "The patch names the target file " << target << ", " << why
                             << ". The patch was not accepted.";
}

bool isMissing(int err)
{
    // ENOTDIR means that a component on the way is not a directory, so the target cannot exist
    // there either.
    return err == ENOENT || err == ENOTDIR;
}

}  // namespace

MUEntityFile::MUEntityFile(const FileFetcher* fetcher_, const std::string& name_,
                           const std::string& target_, const std::string& md5_, bool createNew_,
                           const std::string& targetRoot_)
    : fetcher(fetcher_), name(name_), target(target_), md5(md5_), createNew(createNew_), setBits(0),
      clearBits(0), uid(-1), gid(-1), mode(0644), targetRoot(targetRoot_)
{
    // Comes first because the later checks index into target and cut off its leading slash.
    if (target.empty() || target[0] != '/')
        throw targetError(target, "which is not an absolute path");
    try {
        // The helper checks relative names, so the leading slash is removed.
        checkSourceRelativeName(target.substr(1));
    } catch (const error&) {
        throw targetError(target, "which holds a \"..\" component or control characters");
    }
    // Refuses forms such as "/etc/", "/etc/./x" and "/etc/.".
    if (target[target.size() - 1] == '/' || target.find("/./") != std::string::npos ||
        (target.size() >= 2 && target.compare(target.size() - 2, 2, "/.") == 0))
        throw targetError(target, "which does not name a file");
    if (!lexicallyInside(target, targetRoot))
        throw targetError(target, ("which lies outside " + targetRoot).c_str());
}

MUEntityFile::~MUEntityFile() {}

void MUEntityFile::setPermissions(const std::string& owner_, const std::string& group_, int setBits_,
                                  int clearBits_)
{
    owner = owner_;
    group = group_;
    setBits = setBits_;
    clearBits = clearBits_;
}

void MUEntityFile::checkTargetDirectory() const
{
    // A symbolic link on the way must not carry the file out of the tree.
    std::string root = realPath(targetRoot.empty() ? "/" : targetRoot);
    std::string dir = realPath(parentOf(target));
    // An unresolved path on either side is refused. Equality is tested separately because
    // lexicallyInside does not accept the root itself, which is the directory of a file placed
    // directly in it.
    if (root.empty() || dir.empty() || !(dir == root || lexicallyInside(dir, root)))
        throw targetError(target, ("whose directory lies outside " + targetRoot).c_str());
}

void MUEntityFile::prepare()
{
    struct stat st;
    // A new file needs its directory to exist, a replacement needs the target itself. If that is
    // missing, the item is skipped and the patch goes on.
    if (createNew) {
        std::string dir = parentOf(target);
        if (::stat(dir.c_str(), &st) != 0 && !isMissing(errno)) {
            status = SKIPPED;
            Log::stream(1, true) << "Can't check directory of '" << target << "': " << std::strerror(errno);
            return;
        }
        if (!fileops::is_directory(dir)) {
            status = SKIPPED;
            Log::stream(3, true) << "Skip '" << target << "' creation, directory does not exist";
            return;
        }
    } else if (::stat(target.c_str(), &st) != 0) {
        // errno is saved at once because later calls, logging included, may change it.
        int err = errno;
        status = SKIPPED;
        if (isMissing(err))
            Log::stream(3, true) << "Skip '" << target << "' replacement, it does not exist";
        else
            Log::stream(1, true) << "Can't check '" << target << "': " << std::strerror(err);
        return;
    }
    checkTargetDirectory();
    parseUnixPermissions();
    localPath = fetch();
    status = PREPARED;
}

std::string MUEntityFile::fetch() const
{
    if (!fetcher)
        throw INTERNAL_ERROR();
    // Works on a copy, so the fetcher handed to the constructor is left as it was.
    FileFetcher copy(*fetcher);
    return copy.getFile(name, md5);
}

void MUEntityFile::parseUnixPermissions()
{
    mode = 0644;
    uid = -1;
    gid = -1;
    struct stat st;
    // An existing target supplies the starting mode and ownership; without one, the mode starts at
    // 0644 and both ids stay -1. The mask 07777 drops the file type and keeps the setuid, setgid
    // and sticky bits.
    if (::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        uid = static_cast<int>(st.st_uid);
        gid = static_cast<int>(st.st_gid);
    }
    if (setBits & clearBits)
        throw INTERNAL_ERROR();
    // With mode 0644, setBits 0111 and clearBits 0004, the result is 0755 and then 0751. A bit in
    // both masks was refused above, as it would have no clear meaning.
    mode = (mode | setBits) & ~clearBits;

    if (!owner.empty()) {
        std::vector<char> buf(4096);
        struct passwd pw;
        struct passwd* found = nullptr;
        int rc;
        // ERANGE means the buffer is too small for the entry, so it is doubled from 4096 to 8192
        // and so on. An unknown name is a different case: rc is 0 and found stays null.
        while ((rc = ::getpwnam_r(owner.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0)
            throw INTERNAL_ERROR();
        if (!found)
            throw error(4, 2, 2, 2) << "User named '" << owner << "' does not exist on this system.";
        uid = static_cast<int>(pw.pw_uid);
    }
    if (!group.empty()) {
        std::vector<char> buf(4096);
        struct group gr;
        struct group* found = nullptr;
        int rc;
        while ((rc = ::getgrnam_r(group.c_str(), &gr, buf.data(), buf.size(), &found)) == ERANGE)
            buf.resize(buf.size() * 2);
        if (rc != 0)
            throw INTERNAL_ERROR();
        if (!found)
            throw error(4, 2, 2, 2) << "Group named '" << group << "' does not exist on this system.";
        gid = static_cast<int>(gr.gr_gid);
    }
    std::ostringstream octal;
    octal << "0" << std::oct << mode;
    Log::stream(3, true) << "DEBUG: parseUnixPermissions: mode=" << octal.str() << ", uid=" << uid
                         << ", gid=" << gid;
}

void MUEntityFile::apply()
{
    if (localPath.empty()) {
        Log::stream(3, true) << "Skipping file " << target;
        status = SKIPPED;
        return;
    }
    Log::stream(2, true) << "Patching file " << target;
    // Set before the work so that an exception from replaceTarget leaves the item marked as
    // failed.
    status = FAILED;
    replaceTarget();
    status = APPLIED;
}

void MUEntityFile::replaceTarget()
{
    // Another patch prepared after this one may have fetched other content
    // under the same local name.
    if (md5FileHex(localPath) != md5) {
        Log::stream(2, true) << "Content of " << target << " changed since it was fetched, fetching again";
        localPath = fetch();
        // One new fetch is tried; if the content still does not match, the target is left
        // untouched and the error ends the attempt.
        if (md5FileHex(localPath) != md5)
            throw error(4, 1, 1, 2) << formatText("err_mk5check", {localPath});
    }
    // Checked again because the directories may have changed since prepare.
    checkTargetDirectory();

    // Directories such as /etc/cron.d read every file whose name has no
    // leading dot: the copy in progress must not be one of them.
    fileops::ReplaceOptions options;
    // An id of -1 becomes the largest uid_t, the value that chown takes as "leave unchanged".
    options.owner = static_cast<uid_t>(uid);
    options.group = static_cast<gid_t>(gid);
    options.hiddenTemporary = true;
    fileops::replace_file_copy(target, localPath, static_cast<mode_t>(mode), options);
    // Recorded after the copy has succeeded, so a failed target is not relabelled.
    patchedFiles.push_back(target);
}

void MUEntityFile::restoreSecurityContexts(const std::string& program, const std::string& fallback)
{
    if (patchedFiles.empty())
        return;
    std::string tool;
    if (fileops::exists(program))
        tool = program;
    else if (fileops::exists(fallback))
        tool = fallback;
    if (!tool.empty()) {
        Log::stream(2, true) << "Restoring SELinux security context for patched files";
        std::ostringstream list;
        // The paths go to the tool's standard input, one on each line, so their number is not
        // bound by the limit on command-line length.
        for (const std::string& path : patchedFiles)
            list << path << "\n";
        std::istringstream in(list.str());
        std::ostringstream out;
        std::ostringstream err;
        ChildProcess child = ChildProcess::create(shellQuote(tool) + " -i -f -", &in, &out, &err);
        runChildProcess(child, false);
        Log::stream(3, true) << out.str() << err.str();
    }
    // Cleared even when neither tool exists, so a later call starts with newly patched files.
    patchedFiles.clear();
}

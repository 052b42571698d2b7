/*
 * Keeps a small text file of key=value lines telling what an installation run is to install and
 * how far it has got. load() takes in the record of an earlier run, begin() adds the new selection
 * and starts the writing, and later changes rewrite the file through save(). A run that ends
 * without being completed leaves its file behind, so the next one can find it. The record also
 * lists parameter files, which can be removed through it.
 */
#include "install/RunRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/md5rep.h"
#include "install/Bootstrapper.h"

namespace {

// Not an owner: begin() sets it, and the destructor clears it if it still points to the dying
// object.
RunRecord* theCurrent = nullptr;

// A value that would break the one-line form stays out of the file.
bool fitsOnALine(const std::string& text)
{
    return text.find('\n') == std::string::npos && text.find('\r') == std::string::npos;
}

// Closes a directory descriptor of the walk below.
struct DirFd {
    int fd;
    explicit DirFd(int fd_) : fd(fd_) {}
    ~DirFd()
    {
        // AT_FDCWD is a marker for the working directory and not an open descriptor, so there is
        // nothing to close.
        if (fd >= 0 && fd != AT_FDCWD)
            ::close(fd);
    }
    DirFd(const DirFd&) = delete;
    DirFd& operator=(const DirFd&) = delete;
};

// Removes the regular file at path, opening each directory on the way
// without following a link: a link planted anywhere on the path would
// otherwise make root remove a file elsewhere. 1 removed, 0 not there or
// not a plain file, -1 a failed removal (errno).
int removePlainFile(const std::string& path)
{
    DirFd dir(path.compare(0, 1, "/") == 0 ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD);
    // AT_FDCWD is itself negative, so it has to be told apart from a failed open.
    if (dir.fd < 0 && dir.fd != AT_FDCWD)
        return -1;
    // Empty parts are dropped, so "/a//b" is walked as a, then b.
    std::vector<std::string> parts;
    std::istringstream split(path);
    for (std::string part; std::getline(split, part, '/');)
        if (!part.empty())
            parts.push_back(part);
    if (parts.empty())
        return 0;
    // Walks all parts but the last. For "/var/lib/params" it opens var, then lib inside it, and
    // params is checked and unlinked relative to lib, so renaming a parent meanwhile does not
    // redirect the removal.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        int next = ::openat(dir.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return 0;
        if (dir.fd != AT_FDCWD)
            ::close(dir.fd);
        // The holder now owns the new directory and closes it on each return below.
        dir.fd = next;
    }
    struct stat st;
    // Looks at the entry itself, so a link in the last place is no regular file and stays.
    if (::fstatat(dir.fd, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return ::unlinkat(dir.fd, parts.back().c_str(), 0) == 0 ? 1 : -1;
}

}  // namespace

RunRecord::RunRecord(const std::string& path_) : path(path_) {}

RunRecord::~RunRecord()
{
    if (theCurrent == this)
        theCurrent = nullptr;
    // Only a run that was both begun and completed removes its file; an object that merely loaded
    // a record leaves it in place.
    if (!completed || !begun)
        return;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        Log::stream(0, true) << "Warning: can't remove " << path << ": " << std::strerror(errno);
}

RunRecord* RunRecord::current()
{
    return theCurrent;
}

// Returns true once the path exists, even if no line in it is usable. What is read stays in
// memory, since save() writes nothing before begin().
bool RunRecord::load()
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    foundEarlier = true;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // A record edited on another system may end its lines in CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!fitsOnALine(line))
            continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Split at the first '=' only, so a file name may contain more of them. Products and
        // components are split again at the first blank: "product=P1 2.0 beta" gives "P1" and "2.0
        // beta".
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        size_t blank = value.find(' ');
        if (key == "product" && blank != std::string::npos)
            products.insert({value.substr(0, blank), value.substr(blank + 1)});
        else if (key == "component" && blank != std::string::npos)
            components.insert(Component{value.substr(0, blank), value.substr(blank + 1)});
        else if (key == "phase")
            phase = value;
        else if (key == "done")
            done.insert(value);
        else if (key == "file")
            files.push_back(value);
    }
    return true;
}

// Adds to what load() found, so earlier products, components, done keys and files carry over; only
// the phase starts again.
void RunRecord::begin(const std::vector<std::pair<std::string, std::string> >& products_,
                      const std::vector<Component>& components_)
{
    products.insert(products_.begin(), products_.end());
    components.insert(components_.begin(), components_.end());
    phase = "start";
    // Must be set before save(), which does nothing without it. If that save throws, the record
    // does not become the current one.
    begun = true;
    save(true);
    theCurrent = this;
}

void RunRecord::setPhase(const std::string& phase_)
{
    phase = phase_;
    save(false);
}

// Derives a fixed-length key from the fields that identify an action. A change in one of them,
// such as the command, gives another key, and the action no longer counts as done.
std::string RunRecord::actionKey(const Bootstrapper::Action& action)
{
    // The zero bytes keep neighbouring fields apart: without them "ab" and "c" would give the same
    // key as "a" and "bc".
    std::string identity = action.parent_name + '\0' + action.sequence + '\0' + action.stage + '\0' +
                           action.operation + '\0' + std::to_string(action.sequence_order) + '\0';
    if (const Bootstrapper::Action_ExecCmd* cmd = dynamic_cast<const Bootstrapper::Action_ExecCmd*>(&action))
        identity += cmd->exec_cmd;
    md5_context context;
    md5_init(&context);
    md5_update(&context, reinterpret_cast<const unsigned char*>(identity.data()), identity.size());
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(digest, &context);
    return md5ToHex(digest);
}

void RunRecord::markDone(const Bootstrapper::Action& action)
{
    // insert reports whether the key is new, so marking an action twice does not rewrite the file.
    if (done.insert(actionKey(action)).second)
        save(false);
}

bool RunRecord::isDone(const Bootstrapper::Action& action) const
{
    return done.count(actionKey(action)) > 0;
}

void RunRecord::forgetDone(const std::vector<const Bootstrapper::Action*>& actions)
{
    bool changed = false;
    for (const Bootstrapper::Action* action : actions)
        changed = done.erase(actionKey(*action)) > 0 || changed;
    if (changed)
        save(false);
}

void RunRecord::setParameterFiles(const std::vector<std::string>& files_)
{
    files.clear();
    for (const std::string& file : files_)
        if (std::find(files.begin(), files.end(), file) == files.end())
            files.push_back(file);
    save(false);
}

// Returns the files actually removed; missing ones and those that are not plain files are passed
// over silently. The list is emptied in memory only, and the record on disk follows at the next
// save().
std::vector<std::string> RunRecord::removeParameterFiles()
{
    std::vector<std::string> removed;
    for (const std::string& file : files) {
        int result = removePlainFile(file);
        if (result > 0)
            removed.push_back(file);
        else if (result < 0)
            Log::stream(0, true) << "Warning: can't remove " << file << ": " << std::strerror(errno);
    }
    files.clear();
    return removed;
}

// Writes the whole record anew each time, in the form load() reads. With mustSucceed a failure
// reaches the caller, as begin() wants; otherwise it is logged and the run goes on.
void RunRecord::save(bool mustSucceed)
{
    if (!begun)
        return;
    std::ostringstream text;
    // A value with a line break is left out, since its second half would be read back as a line of
    // its own: a name ending in a break and "phase=x" would change the phase.
    for (const auto& product : products)
        if (fitsOnALine(product.first) && fitsOnALine(product.second))
            text << "product=" << product.first << " " << product.second << "\n";
    for (const Component& component : components)
        if (fitsOnALine(component.productId) && fitsOnALine(component.name))
            text << "component=" << component.productId << " " << component.name << "\n";
    text << "phase=" << phase << "\n";
    for (const std::string& key : done)
        text << "done=" << key << "\n";
    for (const std::string& file : files)
        if (fitsOnALine(file))
            text << "file=" << file << "\n";
    try {
        std::string dir = fileops::dirname(path);
        if (!dir.empty() && !fileops::exists(dir))
            fileops::create_directory(dir);
        // Mode 0600 lets only the file's owner read or write the record.
        fileops::replace_file(path, text.str(), 0600);
    } catch (error& e) {
        if (mustSucceed)
            throw;
        Log::stream(0, true) << "Warning: can't update " << path << ": " << e.getText();
    }
}

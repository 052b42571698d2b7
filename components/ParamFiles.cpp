// options.ini and the products' parameters files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "catalog/Build.h"
#include "common/FdWrite.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "components/ParamKinds.h"
#include "components/ParamManager.h"
#include "components/QmComponent.h"
#include "messages/Text.h"

namespace {

// Pairs of product ID and setting ID, the same two-step address under which ComponentOptionValues
// holds a value.
typedef std::set<std::pair<std::string, std::string> > SettingKeys;

// Tells the saver which settings to pass over. The export to parameters files does not ask this,
// so a confidential value is still exported although it is skipped here.
bool neverSaved(const Param& setting)
{
    return dynamic_cast<const ParamStatic*>(&setting) || dynamic_cast<const ParamHidden*>(&setting) ||
           setting.getBehaviour() != Param::REGULAR || setting.isConfidential();
}

// Every confidential setting of this run, in all branches: whatever an older
// file held for them goes.
void collectConfidential(const ParamList& list, SettingKeys& keys)
{
    // accept() would follow only the branch selected by the stored value, so this recursion goes
    // through the branches itself.
    for (const ParamPtr& setting : list) {
        // The product of the first component is also the section ParamFileSaver::visit() files a
        // setting under, so the erase in the saver's destructor hits the matching entry.
        if (setting->isConfidential())
            keys.insert({setting->getComponents().front()->getProductId(), setting->getId()});
        if (const SubParams* sub = dynamic_cast<const SubParams*>(setting.get()))
            for (const std::string& value : sub->getBranchValues())
                collectConfidential(sub->getBranch(value), keys);
    }
}

// Builds the exception and leaves the throwing to the caller. The error number comes in as an
// argument because a call made in between, such as close(), may change errno.
error fileError(const char* id, const std::string& path, int err)
{
    error e(ERR_SYSTEM, 1, 1, 2);
    e << formatText(id, {path, std::strerror(err)});
    return e;
}

}  // namespace

// Only pointers are kept, so the stream, the kept values and the dropped keys must outlive the
// saver, whose destructor still uses all three.
ParamManager::ParamFileSaver::ParamFileSaver(std::ostream& output_, const ComponentOptionValues& kept_,
                                             const SettingKeys& dropped_)
    : output(&output_), kept(&kept_), dropped(&dropped_)
{
}

// Only collects; the text is written by the destructor, because the walk may meet the products in
// mixed order while the file needs one section for each.
void ParamManager::ParamFileSaver::visit(const ParamPtr& setting)
{
    // A setting passed over here does not replace its line from the old file, so that line is
    // carried over unless its key is among the dropped ones.
    if (neverSaved(*setting) || !setting->holdsValue())
        return;
    std::string productId = setting->getComponents().front()->getProductId();
    // Logged and left out instead of thrown, so that one such setting does not keep the others
    // from being saved.
    if (productId.empty()) {
        Log::stream(0, true) << "ERROR: ParamManager: param " << setting->getId() << " without product ID";
        return;
    }
    sections[productId].push_back(setting);
}

ParamManager::ParamFileSaver::~ParamFileSaver()
{
    if (sections.empty())
        Log::stream(3, true) << "ParamManager::ParamFileSaver::~ParamFileSaver: nothing to dump";
    // This run's settings in walk order, then what the file held for other
    // products, components and branches.
    ComponentOptionValues rest = *kept;
    // The copy is filtered before anything is written; otherwise an old confidential line would
    // come back among the carried-over ones.
    for (const auto& key : *dropped) {
        ComponentOptionValues::iterator product = rest.find(key.first);
        if (product != rest.end())
            product->second.erase(key.second);
    }
    // The union of both sources gives each product one section, in sorted order. A product whose
    // old entries are all gone and that has no setting from this run gets no empty section.
    std::set<std::string> products;
    for (const auto& s : sections)
        products.insert(s.first);
    for (const auto& r : rest)
        if (!r.second.empty())
            products.insert(r.first);
    for (const std::string& productId : products) {
        *output << "[" << productId << "]\n";
        // For a product that the old file did not have, operator[] adds an empty map, so the
        // reference is valid in both cases.
        std::map<std::string, std::string>& others = rest[productId];
        std::map<std::string, ParamList>::const_iterator own = sections.find(productId);
        if (own != sections.end()) {
            for (const ParamPtr& setting : own->second) {
                *output << setting->getId() << "=" << escapeString(setting->getStoredValue()) << "\n";
                // The value of this run wins. With a=1 and b=2 in the old file and a=5 now, the
                // section gets a=5, then b=2, and no second line for a.
                others.erase(setting->getId());
            }
        }
        for (const auto& other : others)
            *output << other.first << "=" << escapeString(other.second) << "\n";
        *output << "\n\n\n";
    }
}

// Builds the whole text in memory first, so an error during the walk leaves the file on disk
// untouched. The manager's destructor calls this, which is why an error is logged and goes no
// further.
void ParamManager::saveOptions()
{
    if (!loaded) {
        Log::stream(2, true) << "ParamManager: no settings were loaded, options.ini is left as it is";
        return;
    }
    try {
        SettingKeys dropped;
        collectConfidential(settings, dropped);
        std::ostringstream content;
        {
            // The inner block ends the saver's life, and with it writes the text, before content
            // is read below.
            ParamFileSaver saver(content, savedAtStart, dropped);
            accept(saver, ParamPtr(), true);
        }
        writeComponentSettingsFile(content.str());
    } catch (error& e) {
        Log::stream(0, true) << "ERROR: " << e.getText();
    }
}

ParamManager::ParamFileExport::file_t::file_t(const std::string& productId_, const std::string& path_,
                                              const std::set<std::string>& own)
    : productId(productId_), path(path_)
{
    if (path.empty())
        return;  // the product names no parameters file
    struct stat st;
    // lstat() looks at a link itself, so a link counts as non-regular and is refused. If lstat()
    // fails, the other branch tries to create the file.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            throw error(ERR_SYSTEM, 1, 1, 2) << "can't rewrite non-regular file " << path;
        // Never through a link, and never blocking on something swapped in.
        fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            throw fileError("err_filewrite1", path, errno);
        // The name may have been replaced between lstat() and open(), so type, link count and
        // owner are tested again on the descriptor. Nothing has been truncated up to this point.
        struct stat opened;
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_nlink != 1 ||
            opened.st_uid != ::geteuid()) {
            ::close(fd);
            // A constructor that throws gets no destructor call, so the failing paths close the
            // descriptor themselves.
            fd = -1;
            throw error(ERR_SYSTEM, 1, 1, 2) << "can't rewrite non-regular file " << path;
        }
        // True only for a file an earlier export made. One that was there before is rewritten but
        // stays off the removal list.
        created = own.count(path) > 0;
        if (::ftruncate(fd, 0) != 0 || ::fchmod(fd, 0600) != 0 ||
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
            int err = errno;
            ::close(fd);
            fd = -1;
            throw fileError("err_filewrite1", path, err);
        }
    } else {
        // O_EXCL makes this fail if the name has come into being since lstat(), even as a dangling
        // link.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0)
            throw fileError("err_filewrite1", path, errno);
        created = true;
    }
    Log::stream(3, true) << "DEBUG: ParamManager::ParamFileExport::file_t::file_t create " << identify();
}

ParamManager::ParamFileExport::file_t::~file_t()
{
    Log::stream(3, true) << "ParamManager::ParamFileExport::file_t::~file_t: o = " << identify();
    if (fd >= 0)
        ::close(fd);
}

std::string ParamManager::ParamFileExport::file_t::identify() const
{
    if (fd < 0)
        return "(no file)";
    return "fd " + std::to_string(fd) + " " + path;
}

void ParamManager::ParamFileExport::file_t::writeLine(const std::string& line)
{
    // Without a descriptor the lines are collected aside instead of failing, so the export goes on
    // for the other products.
    if (fd < 0) {
        discarded << line;
        return;
    }
    if (!writeAll(fd, line))
        throw fileError("err_filewrite2", path, errno);
}

ParamManager::ParamFileExport::ParamFileExport(const std::set<std::string>& own_) : own(own_) {}

ParamManager::ParamFileExport::~ParamFileExport() {}

// Writes one line for each distinct product of the setting: components of products A, A and B give
// one line in A's file and one in B's.
void ParamManager::ParamFileExport::visit(const ParamPtr& setting)
{
    if (!setting->holdsValue())
        return;
    std::set<std::string> handled;
    for (const checked_pointer<QmComponent>& component : setting->getComponents()) {
        std::string productId = component->getProductId();
        if (!handled.insert(productId).second)
            continue;
        std::shared_ptr<file_t> file;
        // A product's file is opened once and kept for the rest of the walk. Opening it again
        // would truncate the lines already written.
        for (const std::shared_ptr<file_t>& f : files)
            if (f->productId == productId)
                file = f;
        if (!file) {
            // The first component met for a product decides the path; one without a build gives an
            // empty path.
            std::string path = component->build ? component->build->parameters_file : std::string();
            file = std::make_shared<file_t>(productId, path, own);
            files.push_back(file);
        }
        std::string value = setting->getValue();
        if (setting->isConfidential())
            Log::stream(3, true) << "DEBUG: export to file param " << setting->getId();
        else
            Log::stream(3, true) << "DEBUG: export to file param " << setting->getId() << "="
                                 << escapeString(value);
        Log::stream(3, true) << " file " << file->identify();
        file->writeLine(setting->getId() + "=" + escapeString(value) + "\n");
    }
}

std::vector<std::string> ParamManager::ParamFileExport::getFileNames() const
{
    std::vector<std::string> names;
    for (const std::shared_ptr<file_t>& f : files)
        if (f->created)
            names.push_back(f->path);
    return names;
}

void ParamManager::exportToFiles()
{
    std::set<std::string> own(exportedFiles.begin(), exportedFiles.end());
    ParamFileExport exporter(own);
    auto remember = [&]() {
        // Files made by an earlier export stay on the removal list too.
        for (const std::string& path : exporter.getFileNames())
            if (own.insert(path).second)
                exportedFiles.push_back(path);
    };
    // Files created before a failure must reach the removal list as well, so they are recorded
    // before the exception travels on.
    try {
        accept(exporter, ParamPtr(), true);
    } catch (...) {
        remember();
        throw;
    }
    remember();
}

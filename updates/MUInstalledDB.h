#ifndef UPDATES_MUINSTALLEDDB_H
#define UPDATES_MUINSTALLEDDB_H

#include <list>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "common/Constants.h"
#include "packages/Version.h"

class MUPatch;

// Which patch was applied to which product version, and when. Records are
// kept in memory for the run and saved by flush, when they changed, to the
// per-user XML file and the one-line summary.
class MUInstalledDB {
public:
    struct InstalledPatch {
        Version version;
        std::string timestamp;
        boost::posix_time::ptime installedAt;
        // Some of its items failed: later runs leave it alone, as they
        // would not mend it, until the operator asks for it again.
        bool failed = false;
    };
    struct InstalledProduct {
        std::string id;
        std::string version;
        boost::posix_time::ptime installedAt;
        // Oldest first; the last one is the last installed patch.
        std::list<InstalledPatch> patches;
    };

    // The process-wide database, loaded on first use; a load that fails
    // leaves no instance, so the next call tries again.
    static MUInstalledDB& instance();
    // Forgets the process-wide database without saving it, so the next use
    // reads the files again.
    static void discardInstance();
    // home directory + "/.quillomat/microupdates.xml"
    static std::string dbFileName();

    // A database over the given files; the DB file is loaded when it exists.
    MUInstalledDB(const std::string& dbFile, const std::string& summaryFile = MU_INSTALLED_SUMMARY);
    MUInstalledDB(const MUInstalledDB&) = delete;
    MUInstalledDB& operator=(const MUInstalledDB&) = delete;

    // Finds or creates the record; installedAt -infinity stands for now.
    InstalledProduct& prod(const std::string& id, const std::string& version,
                           boost::posix_time::ptime installedAt = boost::posix_time::neg_infin);
    bool addProduct(const std::string& id, const std::string& version);
    void setInstalled(const MUPatch& patch);
    const InstalledPatch* lastInstalled(const std::string& id, const std::string& version) const;
    boost::posix_time::ptime productInstalledAt(const std::string& id, const std::string& version) const;
    // A patch of this or a newer version is recorded for the patch's product.
    bool isInstalled(const std::weak_ptr<MUPatch>& patch) const;
    bool isInstalledExactly(const std::weak_ptr<MUPatch>& patch) const;
    // The patch's own version is recorded, and recorded as failed.
    bool isRecordedFailed(const std::weak_ptr<MUPatch>& patch) const;
    // Saves when something changed; a failed save raises, the old file
    // stays as it was and the changes stay pending.
    void flush();

    const std::list<InstalledProduct>& records() const { return products; }
    // The key of a release's record: its version text without an epoch.
    static std::string releaseKey(const std::string& version);
    bool isChanged() const { return changed; }

private:
    // A file that does not load is an error that names it.
    void load(const std::string& path);
    void loadFrom(const std::string& path);
    void save_db_to_file(const std::string& path);
    void saveSummary(const std::string& text);
    const InstalledProduct* findProduct(const std::string& id, const std::string& version) const;
    void keepLastPatchOnly();

    // A list, so references into it stay valid while records are added.
    std::list<InstalledProduct> products;
    bool changed;
    std::string dbFile;
    std::string summaryFile;
};

// The ISO basic form "YYYYMMDDTHHMMSS[.ffffff]"; not-a-date-time for
// anything else. Never throws.
boost::posix_time::ptime parseInstalledAt(const std::string& text);

#endif

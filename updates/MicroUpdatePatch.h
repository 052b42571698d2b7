#ifndef UPDATES_MICROUPDATEPATCH_H
#define UPDATES_MICROUPDATEPATCH_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "packages/Version.h"
#include "updates/MUEntity.h"

// One micro-update of one product version with its items in application
// order.
class MUPatch {
public:
    // An empty or malformed version text raises the Version error.
    MUPatch(const std::string& productId, const std::string& productVersion,
            const std::string& version, const std::string& timestamp, bool security, bool forced,
            const std::string& type);
    MUPatch(const MUPatch&) = delete;
    MUPatch& operator=(const MUPatch&) = delete;

    void addItem(const std::shared_ptr<MUEntity>& item);

    // Prepares every item; the first failing one stops it.
    void prepare();
    // Applies every item, restores the security contexts of the files it
    // replaced and records the patch as installed; an item that failed is
    // counted in failedItems and warned about, an item's error stops it
    // unrecorded.
    void apply();
    // Restores the security contexts of every file replaced since the last
    // finalization.
    void finalize();

    std::string productId;
    std::string productVersion;
    Version version;
    std::string timestamp;
    bool security;
    bool forced;
    std::string type;
    std::vector<std::shared_ptr<MUEntity> > items;
    // Items whose status said they failed in the last apply.
    int failedItems = 0;
};

// "ID-VERSION~patchPATCHVERSION", e.g. tarvo-11.5.30~patch24.
std::ostream& operator<<(std::ostream& out, const MUPatch& patch);

#endif

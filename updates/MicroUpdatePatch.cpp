/*
 * Holds one micro-update and takes its items through two passes, prepare and apply, both in the
 * order the items were added. An exception from an item ends either pass, while an item that
 * merely reports a failed status lets the apply pass go on. Security contexts are restored through
 * a static call on the file item class, so the pending work is not kept in the patch itself. The
 * installed database hears of a patch only when apply reaches its end.
 */
#include "updates/MicroUpdatePatch.h"

#include "common/Log.h"
#include "common/error.h"
#include "updates/MUEntityFile.h"
#include "updates/MUInstalledDB.h"

MUPatch::MUPatch(const std::string& productId_, const std::string& productVersion_,
                 const std::string& version_, const std::string& timestamp_, bool security_, bool forced_,
                 const std::string& type_)
    : productId(productId_), productVersion(productVersion_), version(version_), timestamp(timestamp_),
      security(security_), forced(forced_), type(type_)
{
}

void MUPatch::addItem(const std::shared_ptr<MUEntity>& item)
{
    items.push_back(item);
}

void MUPatch::prepare()
{
    for (const std::shared_ptr<MUEntity>& item : items) {
        try {
            item->prepare();
        } catch (error& e) {
            e.newline() << "error during prepare patch " << *this;
            throw;
        }
    }
}

void MUPatch::apply()
{
    int applied = 0;
    int skipped = 0;
    int failed = 0;
    for (const std::shared_ptr<MUEntity>& item : items) {
        try {
            item->apply();
        } catch (error& e) {
            // Earlier items may already have replaced files, so their contexts are restored before
            // the error leaves.
            try {
                finalize();
            } catch (...) {
                // The item's error is the one to report.
            }
            e.newline() << "can't apply patch " << *this;
            throw;
        }
        // With five items, three APPLIED, one FAILED and one in another state, the summary reads
        // 3, 1 and 1.
        if (item->status == MUEntity::APPLIED)
            ++applied;
        else if (item->status == MUEntity::FAILED)
            ++failed;
        else
            ++skipped;
    }
    // Comes before the database entry: an error from here leaves the patch unrecorded and
    // failedItems at its previous value.
    finalize();
    Log::stream(1, true) << "Patch " << *this << " installation summary: " << applied << " items applied, "
                         << skipped << " items skipped, " << failed << " items failed.";
    // Recorded all the same: running its commands again on every later run
    // would not mend it, only --reinstall-patch asks for that.
    failedItems = failed;
    if (failed > 0)
        Log::stream(0, true) << "Warning: the micro-update " << *this << " failed: " << failed
                             << (failed == 1 ? " item" : " items")
                             << " failed (see the log for details). It is not applied again unless "
                                "--reinstall-patch is given.";
    MUInstalledDB::instance().setInstalled(*this);
}

void MUPatch::finalize()
{
    try {
        MUEntityFile::restoreSecurityContexts();
    } catch (error& e) {
        e.newline() << "can't finalize application of patch " << *this;
        throw;
    }
}

std::ostream& operator<<(std::ostream& out, const MUPatch& patch)
{
    return out << patch.productId << "-" << patch.productVersion << "~patch" << patch.version;
}

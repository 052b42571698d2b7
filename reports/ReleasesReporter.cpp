/*
 * Prints the releases of the build manager and, in a second reporter, the builds of the selected
 * ones by operating system. ReleasesReporter::put answers an empty list with a plain status
 * report, and otherwise writes text lines or one XML element per release. In XML, the selection
 * callback and the listing mode decide which releases appear; an installed one also gets its patch
 * state from the installed-patches database and, when present, the micro-update manager.
 * OSListReporter has a text form only.
 */
#include "reports/ReleasesReporter.h"

#include <iomanip>
#include <memory>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <tinyxml.h>

#include "catalog/Build.h"
#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "updates/MUInstalledDB.h"
#include "updates/MicroUpdateManager.h"
#include "updates/MicroUpdatePatch.h"

namespace pt = boost::posix_time;

namespace {

void addText(TiXmlElement* parent, const char* name, const std::string& text)
{
    TiXmlElement* child = new TiXmlElement(name);
    child->LinkEndChild(new TiXmlText(text));
    parent->LinkEndChild(child);
}

// Returns a node without an owner, which the caller must link into a tree. Apart from the version,
// attributes are written only when set, so a missing "security" or "forced" means false.
TiXmlElement* patchElement(const MUPatch& patch)
{
    TiXmlElement* e = new TiXmlElement("patch");
    e->SetAttribute("version", patch.version.getVersionString());
    if (!patch.timestamp.empty())
        e->SetAttribute("timestamp", patch.timestamp);
    if (!patch.type.empty())
        e->SetAttribute("type", patch.type);
    if (patch.security)
        e->SetAttribute("security", "true");
    if (patch.forced)
        e->SetAttribute("forced", "true");
    return e;
}

} // namespace

ReleasesReporter::ReleasesReporter(int status_, const std::string& error_message_,
                                   const char* error_class_, BuildManager* build_manager_,
                                   const MicroUpdateManager* microupdate_manager_, int listing_mode_,
                                   ProductSelection selection_, const MUInstalledDB* installed_db_)
    : Reporter(status_, error_message_, error_class_), build_manager(build_manager_),
      microupdate_manager(microupdate_manager_), listing_mode(listing_mode_),
      selection(std::move(selection_)), installed_db(installed_db_)
{
}

std::ostream& ReleasesReporter::put(std::ostream& out) const
{
    const std::vector<std::shared_ptr<Release> >& releases = build_manager->getReleases();
    // Having no updates is a normal outcome and reports OK; in other modes an empty list counts as
    // an error.
    if (releases.empty()) {
        if (listing_mode == MODE_UPDATES)
            return Reporter(STATUS_OK, Messages().getMessage("releases_reporter_no_updates"), "")
                .put(out);
        return Reporter(STATUS_ERROR, Messages().getMessage("releases_reporter_list_empty"), "")
            .put(out);
    }

    if (!xmlOutput) {
        out << "---  prod_id  release_id  (description) (branch) ---\n";
        for (const std::shared_ptr<Release>& r : releases) {
            out << r->product->id << " " << r->id << " (" << r->name << ")";
            if (r->isVisibleIn(HIDE_IN_QUERY, false))
                out << " (" << r->getDisplayTag() << ")";
            out << "\n";
        }
        return out;
    }

    std::unique_ptr<TiXmlElement> list(new TiXmlElement("releases"));
    for (const std::shared_ptr<Release>& r : releases) {
        const std::string& productId = r->product->id;
        // An unset selection lets every product through, so it is tested before it is called.
        if (selection && !selection(productId))
            continue;
        // A release that is not actual gets "none", which passes the filter below, so it stays in
        // an update listing.
        const std::string action = r->isActual() ? r->getUpdateModeName() : std::string("none");
        if (listing_mode == MODE_UPDATES && action == "up2date")
            continue;
        std::unique_ptr<TiXmlElement> e(new TiXmlElement("release"));
        e->SetAttribute("id", r->id);
        e->SetAttribute("action", action);
        if (listing_mode == MODE_UPDATES) {
            int grade = r->getUpdateGrade();
            // Other grades write no attribute, so a reader must accept its absence.
            if (grade == 1)
                e->SetAttribute("update_grade", "minor");
            else if (grade == 2)
                e->SetAttribute("update_grade", "major");
        }
        if (r->isCurrentlyInstalled()) {
            const MUInstalledDB& db = installed_db ? *installed_db : MUInstalledDB::instance();
            const std::string version = r->version.getVersionString();
            const MUInstalledDB::InstalledPatch* last = db.lastInstalled(productId, version);
            pt::ptime when = db.productInstalledAt(productId, version);
            // A product installed at 10:00 with a patch from 12:00 yields 12:00; if the patch time
            // is unknown it stays 10:00. An unknown product time is replaced by a known patch
            // time.
            if (last) {
                e->SetAttribute("installed_patch", last->version.getVersionString());
                // The later of the two; a special value counts as unknown.
                if (!last->installedAt.is_special() && (when.is_special() || when < last->installedAt))
                    when = last->installedAt;
            }
            // Without a known time from either source the attribute is left out.
            if (!when.is_special())
                e->SetAttribute("last_update", pt::to_simple_string(when));
            if (microupdate_manager) {
                std::shared_ptr<MUPatch> newest = microupdate_manager->getLastPatch(productId, version);
                if (newest)
                    e->SetAttribute("available_patch", newest->version.getVersionString());
                // Written even when it stays empty, so an installed release without patches
                // differs from one listed with no micro-update manager.
                TiXmlElement* patches = new TiXmlElement("patches");
                for (const std::shared_ptr<MUPatch>& p : microupdate_manager->getPatches(productId, version))
                    patches->LinkEndChild(patchElement(*p));
                e->LinkEndChild(patches);
            }
        }
        addText(e.get(), "description", r->name);
        addText(e.get(), "version", r->version.getVersionString());
        // The two API versions are optional, and an empty one leaves out its element.
        if (!r->whp_api_version.empty())
            addText(e.get(), "whp_api_version", r->whp_api_version);
        if (!r->dispatcher_api_version.empty())
            addText(e.get(), "dispatcher_api_version", r->dispatcher_api_version);
        list->LinkEndChild(e.release());
    }
    return writeXml(out, list.get());
}

OSListReporter::OSListReporter(int status_, const std::string& error_message_,
                               const char* error_class_, BuildManager* build_manager_)
    : Reporter(status_, error_message_, error_class_), build_manager(build_manager_)
{
}

std::ostream& OSListReporter::put(std::ostream& out) const
{
    // Refused before any output, so the caller gets a user error and no partial list.
    if (xmlOutput)
        throw error(ERR_USER, 1, 1, 2) << Messages().getMessage("err_src_xmlblist");
    for (const std::shared_ptr<Release>& r : build_manager->getReleases()) {
        if (!r->selected)
            continue;
        for (const std::shared_ptr<Build>& b : r->builds) {
            // Only the file name of the configuration is shown: "a/b/c.conf" prints as "c.conf",
            // and a path without a slash is printed whole.
            std::string::size_type slash = b->config.rfind('/');
            // Vendor, version and colon are joined first because setw pads only the next item:
            // "abc" and "7" give "abc7: ", 6 characters after 9 spaces. A longer label is not cut.
            out << std::right << std::setw(15) << (b->os_vendor + b->os_version + ": ")
                << (slash == std::string::npos ? b->config : b->config.substr(slash + 1)) << "\n";
        }
    }
    return out;
}

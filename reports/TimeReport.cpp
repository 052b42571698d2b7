/*
 * Turns a finished action into an XML element and appends it to the statistics file in the log
 * directory. report() gathers releases and components through two visitors into the member
 * vectors; write() then sorts the releases, builds the element and rewrites the whole document
 * with it as the last child. Whether any components were collected decides the shape of the
 * release part. An exception on the way, such as one for an unexpected number of releases, ends as
 * a log line in report().
 */
#include "reports/TimeReport.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <tinyxml.h>

#include "catalog/BuildManager.h"
#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "fetch/tinybind.h"
#include "packages/Version.h"

namespace {

// Keeps a release of a recorded product if it is selected or installed. An upgrade thus gives two
// records, the target and the installed release, while a first installation gives one.
class BuildReporter : public BuildManager::Visitor {
public:
    explicit BuildReporter(std::vector<TimeReport::ReleaseRecord>* records) : records(records) {}
    void visitRelease(std::shared_ptr<Release> release) override
    {
        const std::vector<std::string>& products = TimeReport::recordedProducts();
        if (!release->product ||
            std::find(products.begin(), products.end(), release->product->id) == products.end())
            return;
        if (!release->selected && !release->isCurrentlyInstalled())
            return;
        records->push_back({release->id, release->getActionName(), release->getUpdateMode()});
    }
    void visitAddon(Addon&) override {}
    void visitBuild(Build&) override {}

private:
    std::vector<TimeReport::ReleaseRecord>* records;
};

// Sorts by the id read as a version, newest first, so index 0 is the target of an upgrade and
// index 1 the release it starts from.
bool releaseRecordNewer(const TimeReport::ReleaseRecord& a, const TimeReport::ReleaseRecord& b)
{
    return Version(a.id).compare(Version(b.id)) > 0;
}

std::string timestampNow()
{
    time_t now = ::time(nullptr);
    struct tm local;
    if (!::localtime_r(&now, &local))
        throw std::runtime_error("can't convert the time to local time");
    char text[32];
    ::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &local);
    return text;
}

// Needs the records sorted newest first: ids 12.5 and 12.0 become version 12.0 and new_version
// 12.5. With no records or more than two it throws, and the action is not saved.
TiXmlElement* makeReleaseElement(const std::vector<TimeReport::ReleaseRecord>& records)
{
    TiXmlElement* release = new TiXmlElement("release");
    // Frees the element if the quantity check throws; on success release() passes ownership to the
    // caller, which links it into a parent.
    std::unique_ptr<TiXmlElement> guard(release);
    if (records.size() == 1) {
        // Update mode 1 puts the id of a lone release into new_version and leaves version empty;
        // in other modes the id is the version and new_version is absent.
        if (records[0].updateMode == 1) {
            release->SetAttribute("version", "");
            release->SetAttribute("new_version", records[0].id);
        } else {
            release->SetAttribute("version", records[0].id);
        }
    } else if (records.size() == 2) {
        release->SetAttribute("version", records[1].id);
        release->SetAttribute("new_version", records[0].id);
    } else {
        throw std::runtime_error("unexpected releases quantity");
    }
    std::string mode = records[0].actionName;
    release->SetAttribute("mode", mode == "up2date" ? "update" : mode);
    return guard.release();
}

// Uses the newest record and ignores the others. The empty list has to be caught before records[0]
// is read, which would be undefined.
TiXmlElement* makeMicroUpdateReleaseElement(const std::vector<TimeReport::ReleaseRecord>& records)
{
    if (records.empty())
        throw std::out_of_range("no release for the micro-update record");
    TiXmlElement* release = new TiXmlElement("release");
    release->SetAttribute("version", records[0].id);
    release->SetAttribute("mode", "mu_install");
    return release;
}

}  // namespace

const std::vector<std::string>& TimeReport::recordedProducts()
{
    static const std::vector<std::string> products = {"tarvo"};
    return products;
}

TimeReport::TimeReport(const std::string& logDirectory_)
    : start(::time(nullptr)), logDirectory(logDirectory_)
{
}

std::string TimeReport::fileName() const
{
    return logDirectory + "/qm_action_time.xml";
}

void TimeReport::report(BuildManager* catalog, ComponentManager* components, bool success)
{
    try {
        duration = static_cast<int>(::difftime(::time(nullptr), start));
        status = success ? "success" : "failed";
        // Cleared so that a second report() does not repeat the entries of the first.
        releaseRecords.clear();
        componentRecords.clear();
        if (catalog) {
            BuildReporter reporter(&releaseRecords);
            catalog->accept(reporter);
        }
        if (components)
            collectComponents(*components);
        write();
    } catch (std::exception& e) {
        Log::stream(2, true) << "Unable to save time statistics to file - " << e.what();
    } catch (...) {
        Log::stream(2, true) << "Unable to save time statistics to log file: unexpected error";
    }
}

void TimeReport::write()
{
    std::unique_ptr<TiXmlElement> action(new TiXmlElement("action"));
    action->SetAttribute("version", "1.0.0");
    action->SetAttribute("timestamp", timestampNow());
    action->SetAttribute("duration", std::to_string(duration));
    action->SetAttribute("status", status);

    // Both element builders take records[0] as the newest, so the sort must come first. The choice
    // between them rests on the component list being empty.
    std::sort(releaseRecords.begin(), releaseRecords.end(), releaseRecordNewer);
    action->LinkEndChild(componentRecords.empty() ? makeMicroUpdateReleaseElement(releaseRecords)
                                                  : makeReleaseElement(releaseRecords));
    TiXmlElement* list = new TiXmlElement("components");
    for (const ComponentRecord& record : componentRecords) {
        TiXmlElement* component = new TiXmlElement("component");
        component->SetAttribute("name", record.name);
        component->SetAttribute("mode", record.mode);
        if (record.mode == "U") {
            component->SetAttribute("from", record.from);
            component->SetAttribute("to", record.to);
        }
        list->LinkEndChild(component);
    }
    action->LinkEndChild(list);

    // The directory is not created here: without it the record is dropped with a log line, and the
    // unique_ptr frees the element.
    if (!fileops::exists(logDirectory) || !fileops::is_directory(logDirectory)) {
        Log::stream(2, true) << "Unable to save time statistics: missed directory " << logDirectory;
        return;
    }
    std::string path = fileName();
    TiXmlDocument document;
    TiXmlElement* reports = nullptr;
    if (fileops::exists(path)) {
        // A file that nests too deep is refused unparsed, as unreadable.
        if (tinybind::loadFile(document, path)) {
            TiXmlNode* node = document.FirstChild("reports");
            reports = node ? node->ToElement() : nullptr;
        }
        // Null after a failed load, and also when the file parses but has no reports element at
        // its top.
        if (!reports) {
            // Keep the unreadable records for a person to look at.
            Log::stream(2, true) << "Warning: time statistics file " << path
                                 << " is unreadable, moved aside to " << path << ".bad";
            fileops::rename(path, path + ".bad");
        }
    }
    if (!reports) {
        // Drops whatever the load left in the document, so that the declaration comes first and
        // reports is the single root.
        document.Clear();
        document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", "yes"));
        reports = new TiXmlElement("reports");
        document.LinkEndChild(reports);
    }
    reports->LinkEndChild(action.release());
    TiXmlPrinter printer;
    document.Accept(&printer);
    try {
        fileops::replace_file(path, printer.CStr(), 0600);
    } catch (error& e) {
        Log::stream(2, true) << "Unable to save time statistics to file: " << e.getText();
    }
}

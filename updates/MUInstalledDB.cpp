/*
 * Remembers which micro-update was applied to which product release, answers questions about it
 * and keeps the records in an XML file. Loading turns product and patch elements into a list of
 * records; lookups go through findProduct, and prod is the one place that adds a record.
 * setInstalled and addProduct change the list in memory and set a flag, and flush acts on that
 * flag, so a change reaches the disk only when flush runs. A save writes a filtered copy of the
 * list, parses it again as a check, and replaces the database before the summary line.
 */
#include "updates/MUInstalledDB.h"


#include <cctype>
#include <exception>
#include <map>
#include <stdexcept>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <tinyxml.h>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/error.h"
#include "common/fileops.h"
#include "updates/MicroUpdatePatch.h"

namespace pt = boost::posix_time;

namespace {

std::unique_ptr<MUInstalledDB>& theInstance()
{
    static std::unique_ptr<MUInstalledDB> db;
    return db;
}

// Empty text is refused too, so an accepted text always gives std::stoi a digit to read. The cast
// is needed because std::isdigit is undefined for negative char values.
bool allDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

pt::ptime nowInSeconds()
{
    return pt::second_clock::local_time();
}

std::shared_ptr<MUPatch> lockPatch(const std::weak_ptr<MUPatch>& patch)
{
    std::shared_ptr<MUPatch> p = patch.lock();
    if (!p)
        throw INTERNAL_ERROR();
    return p;
}

error saveError()
{
    return error(4, 2, 2, 2);
}

// Takes the sequence length from the lead byte, then checks that continuation bytes follow. For E2
// 82 AC the lead gives 3, since E2 >> 4 is E, and 82 and AC both give 80 under the mask C0, so i
// moves on by 3. A continuation byte in lead position gives length 0, and a sequence cut off by
// the end fails the size test. Empty text is valid.
bool isValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || (length == 2 && c < 0xC2) || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Same elements with the same attributes, in the same order.
bool sameElements(const TiXmlElement* a, const TiXmlElement* b)
{
    // Both sibling chains advance in step, and children are compared by recursion. If one chain is
    // shorter, the other pointer is still set after the loop and the final return gives false.
    // Text between elements is not looked at.
    for (; a && b; a = a->NextSiblingElement(), b = b->NextSiblingElement()) {
        if (std::string(a->Value()) != b->Value())
            return false;
        const TiXmlAttribute* x = a->FirstAttribute();
        const TiXmlAttribute* y = b->FirstAttribute();
        for (; x && y; x = x->Next(), y = y->Next())
            if (std::string(x->Name()) != y->Name() || std::string(x->Value()) != y->Value())
                return false;
        if (x || y || !sameElements(a->FirstChildElement(), b->FirstChildElement()))
            return false;
    }
    return !a && !b;
}

bool sameDocument(const TiXmlDocument& a, const TiXmlDocument& b)
{
    return sameElements(a.RootElement(), b.RootElement());
}

}  // namespace

// Splits at the first T and checks lengths and digits before converting. In 20240305T140709.25 the
// date is 20240305, the time 14:07:09 and the fraction 25, which the loop multiplies by ten four
// times to get 250000 microseconds.
pt::ptime parseInstalledAt(const std::string& text)
{
    try {
        std::string::size_type t = text.find('T');
        if (t == std::string::npos)
            return pt::not_a_date_time;
        std::string date = text.substr(0, t);
        std::string time = text.substr(t + 1);
        if (date.size() != 8 || !allDigits(date) || time.size() < 6 || !allDigits(time.substr(0, 6)))
            return pt::not_a_date_time;
        long micro = 0;
        if (time.size() > 6) {
            std::string fraction = time.substr(7);
            if (fraction.empty() || fraction.size() > 6 || !allDigits(fraction))
                return pt::not_a_date_time;
            micro = std::stol(fraction);
            for (size_t i = fraction.size(); i < 6; ++i)
                micro *= 10;
        }
        int hours = std::stoi(time.substr(0, 2));
        int minutes = std::stoi(time.substr(2, 2));
        int seconds = std::stoi(time.substr(4, 2));
        // Boost would carry 25 hours over into the next day instead of refusing them, so the
        // ranges are checked by hand.
        if (hours > 23 || minutes > 59 || seconds > 59)
            return pt::not_a_date_time;
        // The date constructor throws for a day that does not exist, such as 20240230, and the
        // catch below turns that into not-a-date-time.
        boost::gregorian::date day(std::stoi(date.substr(0, 4)), std::stoi(date.substr(4, 2)),
                                   std::stoi(date.substr(6, 2)));
        return pt::ptime(day, pt::hours(hours) + pt::minutes(minutes) + pt::seconds(seconds) +
                                  pt::microseconds(micro));
    } catch (...) {
        return pt::not_a_date_time;
    }
}

MUInstalledDB& MUInstalledDB::instance()
{
    std::unique_ptr<MUInstalledDB>& db = theInstance();
    if (!db)
        db.reset(new MUInstalledDB(dbFileName()));
    return *db;
}

// Changes not yet flushed are lost, and every reference or record pointer taken from the old
// instance becomes invalid.
void MUInstalledDB::discardInstance()
{
    theInstance().reset();
}

std::string MUInstalledDB::dbFileName()
{
    return get_home_dir() + "/" + MU_INSTALLED_DB_FILE;
}

// A missing file means an empty database, not an error. The changed flag starts false and loading
// leaves it so; merely reading the file therefore never causes a write.
MUInstalledDB::MUInstalledDB(const std::string& dbFile_, const std::string& summaryFile_)
    : changed(false), dbFile(dbFile_), summaryFile(summaryFile_)
{
    // What a run killed while it saved the database left beside it.
    fileops::remove_left_temporaries(dbFile);
    if (fileops::exists(dbFile))
        load(dbFile);
}

void MUInstalledDB::load(const std::string& path)
{
    try {
        loadFrom(path);
    } catch (tinybind::err& e) {
        products.clear();
        throw error(4, 1, 1, 2) << "Can't read the installed patches database " << path << ": " << e.message;
    }
}

// Goes through prod, so two product elements with the same id and release key share one record,
// and their patches are appended in file order.
void MUInstalledDB::loadFrom(const std::string& path)
{
    tinybind::Document doc(path);
    TiXmlElement* root = doc.root("patches");
    for (TiXmlElement* p = root->FirstChildElement("product"); p; p = p->NextSiblingElement("product")) {
        // A missing or malformed time gives not-a-date-time, which is not the -infinity that prod
        // replaces with now. The record stays without a known time and does not pass for one
        // installed at load time.
        pt::ptime t = parseInstalledAt(tinybind::getAttributeOrEmpty(p, "installed-at"));
        InstalledProduct& rec = prod(tinybind::getAttributeOrEmpty(p, "id"),
                                     tinybind::getAttributeOrEmpty(p, "version"), t);
        for (TiXmlElement* e = p->FirstChildElement("patch"); e; e = e->NextSiblingElement("patch")) {
            pt::ptime at = parseInstalledAt(tinybind::getAttributeOrEmpty(e, "installed-at"));
            Version v(tinybind::getAttributeOrEmpty(e, "version"));
            rec.patches.push_back(InstalledPatch{v, tinybind::getAttributeOrEmpty(e, "timestamp"), at,
                                                 tinybind::getAttributeOrEmpty(e, "failed") == "true"});
        }
    }
}

// Strips a prefix only when it is made of digits and ends at the first colon: 1:10.0 becomes 10.0,
// while :10.0 and a:10.0 come back unchanged.
std::string MUInstalledDB::releaseKey(const std::string& version)
{
    // Callers name a release by its version with or without its epoch; the
    // records keep the version part only, so that both find one record.
    size_t colon = version.find(':');
    if (colon == std::string::npos || colon == 0)
        return version;
    for (size_t i = 0; i < colon; ++i)
        if (!std::isdigit(static_cast<unsigned char>(version[i])))
            return version;
    return version.substr(colon + 1);
}

// Compares versions as text after releaseKey, the form in which prod stores them. Two spellings
// such as 10.0 and 10.00 are therefore different releases here.
const MUInstalledDB::InstalledProduct* MUInstalledDB::findProduct(const std::string& id,
                                                                  const std::string& version) const
{
    const std::string key = releaseKey(version);
    for (const InstalledProduct& p : products)
        if (p.id == id && p.version == key)
            return &p;
    return nullptr;
}

// Leaves the changed flag alone, so a caller that wants a new record saved must set it, as
// addProduct and setInstalled do. The const_cast is allowed because this method is not const and
// the record sits in its own list.
MUInstalledDB::InstalledProduct& MUInstalledDB::prod(const std::string& id, const std::string& version,
                                                     pt::ptime installedAt)
{
    if (const InstalledProduct* found = findProduct(id, version))
        return const_cast<InstalledProduct&>(*found);
    Log::stream(3, true) << "MUInstalledDB::prod new entry";
    if (installedAt.is_neg_infinity())
        installedAt = nowInSeconds();
    products.push_back(InstalledProduct{id, releaseKey(version), installedAt, {}});
    return products.back();
}

bool MUInstalledDB::addProduct(const std::string& id, const std::string& version)
{
    if (findProduct(id, version))
        return false;
    prod(id, version);
    changed = true;
    return true;
}

// A patch with failed items is recorded as well, marked failed, and isInstalled counts it as
// present. Applying the same patch again appends a fresh entry and the trimming drops the earlier
// one, so the new outcome replaces the old.
void MUInstalledDB::setInstalled(const MUPatch& patch)
{
    Log::stream(3, true) << "MUInstalledDB::setInstalled: append " << patch.productId << "-"
                         << patch.productVersion << "~patch" << patch.version.toString();
    InstalledProduct& rec = prod(patch.productId, patch.productVersion);
    pt::ptime now = nowInSeconds();
    rec.patches.push_back(InstalledPatch{patch.version, patch.timestamp, now, patch.failedItems > 0});
    keepLastPatchOnly();
    changed = true;
}

void MUInstalledDB::keepLastPatchOnly()
{
    for (InstalledProduct& p : products)
        while (p.patches.size() > 1)
            p.patches.pop_front();
}

// Null means an unknown release or one without patches. The pointer leads into the record's list,
// and the next setInstalled for that release frees the entry behind it.
const MUInstalledDB::InstalledPatch* MUInstalledDB::lastInstalled(const std::string& id,
                                                                  const std::string& version) const
{
    const InstalledProduct* rec = findProduct(id, version);
    if (!rec || rec->patches.empty())
        return nullptr;
    return &rec->patches.back();
}

pt::ptime MUInstalledDB::productInstalledAt(const std::string& id, const std::string& version) const
{
    const InstalledProduct* rec = findProduct(id, version);
    return rec ? rec->installedAt : pt::ptime(pt::not_a_date_time);
}

// A newer patch counts as covering older ones: with 7 recorded, patches 5 and 7 give true and 8
// gives false. isInstalledExactly would accept 7 alone.
bool MUInstalledDB::isInstalled(const std::weak_ptr<MUPatch>& patch) const
{
    std::shared_ptr<MUPatch> p = lockPatch(patch);
    const InstalledProduct* rec = findProduct(p->productId, p->productVersion);
    if (!rec)
        return false;
    for (const InstalledPatch& i : rec->patches)
        if (i.version > p->version || i.version == p->version)
            return true;
    return false;
}

bool MUInstalledDB::isInstalledExactly(const std::weak_ptr<MUPatch>& patch) const
{
    std::shared_ptr<MUPatch> p = lockPatch(patch);
    const InstalledProduct* rec = findProduct(p->productId, p->productVersion);
    if (!rec)
        return false;
    for (const InstalledPatch& i : rec->patches)
        if (i.version == p->version)
            return true;
    return false;
}

bool MUInstalledDB::isRecordedFailed(const std::weak_ptr<MUPatch>& patch) const
{
    std::shared_ptr<MUPatch> p = lockPatch(patch);
    const InstalledProduct* rec = findProduct(p->productId, p->productVersion);
    if (!rec)
        return false;
    for (const InstalledPatch& i : rec->patches)
        if (i.version == p->version && i.failed)
            return true;
    return false;
}

// The flag is cleared only after the save has returned; an exception skips that line, so the next
// flush tries again.
void MUInstalledDB::flush()
{
    Log::stream(3, true) << "MUInstalledDB::flush entry";
    if (!changed)
        return;
    save_db_to_file(dbFile);
    changed = false;
}

// The order of steps matters: pick the releases to keep, choose the encoding, build tree and
// summary together, check the printed text, replace the database, then write the summary. An error
// before the replacement leaves both files as they were. With no records, neither file is touched.
void MUInstalledDB::save_db_to_file(const std::string& path)
{
    Log::stream(3, true) << "MUInstalledDB::save_db_to_file entry";
    if (products.empty())
        return;

    std::string dir = fileops::dirname(path);
    if (dir.empty())
        dir = path.compare(0, 1, "/") == 0 ? "/" : ".";
    if (fileops::exists(dir) && !fileops::is_directory(dir)) {
        Log::stream(0, true) << "ERROR: path " << dir << " exists, but it is not directory";
        throw saveError() << "Can't store installed patches DB: path " << dir
                          << " exists, but it is not directory";
    }
    if (!fileops::exists(dir))
        fileops::create_directory(dir);

    // The newest version of every product id; other versions' records are
    // left out of both files.
    std::map<std::string, int> idCount;
    for (const InstalledProduct& p : products)
        ++idCount[p.id];
    // Versions are compared as Version objects, not as text. For one id with 1.0, 1.2 and 1.1 the
    // map ends at 1.2.
    std::map<std::string, std::string> newest;
    for (const InstalledProduct& p : products) {
        auto kept = newest.find(p.id);
        if (kept == newest.end())
            newest[p.id] = p.version;
        else if (idCount[p.id] > 1 && Version(p.version) > Version(kept->second))
            kept->second = p.version;
    }

    // Values come from patch lists as bytes. A document declared UTF-8
    // that holds other bytes no longer loads; declared ISO-8859-1 every
    // byte stands for itself and reads back as it was.
    bool utf8 = true;
    for (const InstalledProduct& p : products) {
        utf8 = utf8 && isValidUtf8(p.id) && isValidUtf8(p.version);
        for (const InstalledPatch& i : p.patches)
            utf8 = utf8 && isValidUtf8(i.version.getVersionString()) && isValidUtf8(i.timestamp);
    }
    TiXmlDocument doc;
    doc.LinkEndChild(new TiXmlDeclaration("1.0", utf8 ? "UTF-8" : "ISO-8859-1", "yes"));
    TiXmlElement* root = new TiXmlElement("patches");
    doc.LinkEndChild(root);
    std::string summary;
    for (const InstalledProduct& p : products) {
        if (newest[p.id] != p.version)
            continue;
        TiXmlElement* product = new TiXmlElement("product");
        product->SetAttribute("id", p.id);
        product->SetAttribute("version", p.version);
        // An unknown time is written as not-a-date-time; that has no capital T, so
        // parseInstalledAt reads it back as unknown.
        product->SetAttribute("installed-at", pt::to_iso_string(p.installedAt));
        root->LinkEndChild(product);
        for (const InstalledPatch& i : p.patches) {
            TiXmlElement* patch = new TiXmlElement("patch");
            patch->SetAttribute("version", i.version.getVersionString());
            patch->SetAttribute("timestamp", i.timestamp);
            patch->SetAttribute("installed-at", pt::to_iso_string(i.installedAt));
            if (i.failed)
                patch->SetAttribute("failed", "true");
            product->LinkEndChild(patch);
            // Each patch adds id-version-patch, with a space between entries, as in app-10.0-3
            // lib-2.1-1. A product without patches is in the XML but adds nothing here.
            if (!summary.empty())
                summary += " ";
            summary += p.id + "-" + p.version + "-" + i.version.getVersionString();
        }
    }
    TiXmlPrinter printer;
    doc.Accept(&printer);
    std::string text = printer.CStr();
    // Never replace a database with one that would not load again.
    TiXmlDocument back;
    tinybind::parse(back, text);
    if (back.Error() || !sameDocument(doc, back))
        throw saveError() << "Can't store installed patches DB to " << path
                          << ": the saved form does not read back as it was";
    try {
        fileops::replace_file(path, text, 0600);
    } catch (error& e) {
        throw saveError() << "Can't store installed patches DB to " << path << ": " << e.getText();
    }
    saveSummary(summary);
}

// Logs a failure and returns normally, because the database is already in place by then and flush
// may clear its flag. Two handlers are needed: one for standard exceptions, such as those of
// Boost.Filesystem, and one for the program's own error type.
void MUInstalledDB::saveSummary(const std::string& text)
{
    // Readers of the summary see the old line or the new one, never a part.
    // Any reader may see it: mode 0666 less the umask.
    fileops::ReplaceOptions options;
    options.lessUmask = true;
    try {
        boost::filesystem::path parent = boost::filesystem::path(summaryFile).parent_path();
        if (!parent.empty())
            boost::filesystem::create_directories(parent);
        fileops::replace_file(summaryFile, text, 0666, options);
    } catch (const std::exception& e) {
        Log::stream(0, true) << "Unable to save installed patches summary: " << e.what();
    } catch (const error& e) {
        Log::stream(0, true) << "Unable to save installed patches summary: " << e.getText();
    }
}

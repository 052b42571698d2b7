/*
 * Loads a product catalog into flat lists of releases and add-ons, then answers lookups and keeps
 * selection marks on the releases. Loading runs inside the constructor: the entry file's root
 * element decides whether it is a vendor list, a lone product or a single build, and the first two
 * lead to further fetched files, products before add-ons. current_file follows the file being
 * parsed so that errors can name it. Later queries scan the release list in catalog order and
 * reach products through their releases.
 */
#include "catalog/BuildManager.h"

#include <algorithm>

#include "fetch/FileFetcher.h"
#include "fetch/tinybind.h"
#include "common/Interruption.h"
#include "common/Log.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "messages/Text.h"
#include "catalog/RequiredVersion.h"

namespace {

// The name of a product that only its own files name by id.
std::string nameOfProduct(const std::string& id)
{
    if (id == "tarvo")
        return "Tarvo";
    if (id == "folimaker")
        return "Folimaker";
    if (id == "sso")
        return "ZUZ";
    // An unknown id serves as its own name, so a non-empty id never gives an empty name.
    return id;
}

// A fault in a catalog file; the file's name is part of the text.
error catalogError(const char* id, std::initializer_list<FormatArg> args)
{
    // The error is returned, not thrown, so a call without throw in front of it reports nothing.
    return error(ERR_REPOSITORY, 1, 1, 3) << formatText(id, args);
}

std::string rowCol(const TiXmlElement* e)
{
    return "row " + std::to_string(e->Row()) + ", col " + std::to_string(e->Column());
}

// A required attribute: the catalog error `id` naming the file and the
// position when it is missing.
std::string required(const TiXmlElement* e, const char* attr, const char* id,
                     const std::string& file, const std::string& position)
{
    const char* value = e->Attribute(attr);
    // Only a missing attribute is refused; one written as version="" passes and comes back as an
    // empty string.
    if (!value)
        throw catalogError(id, {file, position});
    return value;
}

std::string joinDir(const std::string& dir, const std::string& name)
{
    // "a" and "b.inf3" give "a/b.inf3", while an empty directory gives plain "b.inf3": a leading
    // slash would turn the name into an absolute path.
    return dir.empty() ? name : dir + "/" + name;
}

bool isReleaseElement(const TiXmlElement* e)
{
    std::string name = e->Value();
    return name == "release" || name == "release_1";
}

// The update source's fetcher, seen as a source of catalog files.
class FetcherFiles : public CatalogFiles {
public:
    explicit FetcherFiles(FileFetcher& fetcher) : fetcher(fetcher) {}
    std::string getFile(const std::string& name, const std::string& expected_md5) override
    {
        return fetcher.getFile(name, expected_md5, SourceFile::catalog);
    }
    bool sourceGivenUp() const override { return fetcher.sourceGivenUp(); }

private:
    // Held by reference, so the fetcher has to outlive this adapter.
    FileFetcher& fetcher;
};

} // namespace

BuildManager::Visitor::~Visitor() {}

// Does nothing by default, so a visitor overrides it only if it has work to do after a release's
// builds.
void BuildManager::Visitor::leaveRelease(std::shared_ptr<Release>) {}

BuildManager::BuildManager(FileFetcher& fetcher, const std::string& entryFileName)
{
    // The adapter lives only as long as this constructor, so load must not keep a reference to it.
    FetcherFiles files(fetcher);
    load(files, entryFileName);
}

BuildManager::BuildManager(CatalogFiles& files, const std::string& entryFileName)
{
    load(files, entryFileName);
}

// Works in three stages: find an entry file, sort its content into product and add-on entries,
// then fetch and parse each referenced file. An error in the first two stages or in a product file
// leaves through the constructor, so no half-loaded manager exists.
void BuildManager::load(CatalogFiles& fetcher, const std::string& entryFileName)
{
    Log::stream(3, true) << "BuildManager::BuildManager: source_filename=" << entryFileName;
    std::vector<std::string> candidates;
    // A name given by the caller is the only candidate; the two standard names are tried just when
    // it is empty.
    if (!entryFileName.empty())
        candidates.push_back(entryFileName);
    else
        candidates = {"products.inf3", "versions.inf3"};

    std::string path;
    std::string entryName;
    std::string collected;
    for (const std::string& candidate : candidates) {
        try {
            path = fetcher.getFile(candidate, std::string());
            // Set only after getFile has returned, so an empty entryName below means that no
            // candidate could be read.
            entryName = candidate;
            break;
        } catch (error& e) {
            // An interrupted run is passed on at once instead of being taken for an unreadable
            // file and answered with the next candidate.
            if (isTerminated())
                throw;
            // The catalog text is written to be followed by the file's name.
            if (!collected.empty())
                collected += "\n";
            collected += text("err_read_prodsinfo") + candidate + ": " + e.getText();
            // The next candidate would only be refused with the same words.
            if (fetcher.sourceGivenUp())
                break;
        }
    }
    if (entryName.empty())
        throw error(ERR_REPOSITORY, 1, 1, 2) << collected;

    std::vector<CatalogEntry> products;
    std::vector<CatalogEntry> addonEntries;
    try {
        // Set before parsing, because the handler below puts it into its message when the document
        // does not parse.
        current_file = path;
        tinybind::Document doc(path);
        TiXmlElement* root = doc.root();
        std::string rootName = root->Value();
        if (rootName == "vendors") {
            RequiredVersion::check_required_QM_version(root);
            parseVendors(root, products, addonEntries);
        } else if (rootName == "product") {
            RequiredVersion::check_required_QM_version(root);
            // A lone product file is treated as a catalog of one entry that refers back to the
            // file itself, so the loop below fetches and parses it like any other product.
            CatalogEntry entry;
            entry.id = tinybind::getAttributeOrEmpty(root, "id");
            entry.name = tinybind::getAttributeOrEmpty(root, "name");
            // No catalog entry names it: an operator would see an empty name.
            if (entry.name.empty())
                entry.name = nameOfProduct(entry.id);
            entry.hidden_to_install = parseBool(tinybind::getAttributeOrEmpty(root, "hidden_to_install"));
            entry.reference = fileops::basename(entryName);
            products.push_back(entry);
        } else if (rootName == "build" || rootName == "build_1") {
            // A build file is complete in itself: it yields one release and leads to no products
            // or add-ons, so the loops below are skipped.
            loadFromBuildFile(path);
            return;
        } else {
            throw error(ERR_REPOSITORY, 1, 1, 3) << "Unsupported config file";
        }
    } catch (tinybind::err& e) {
        throw error(ERR_REPOSITORY, 1, 1, 2) << "Can't parse " << current_file << ": " << e.message;
    }

    for (const CatalogEntry& entry : products) {
        // References are taken from catalog text, so each is checked before it is used to fetch a
        // file.
        checkCatalogPath(entry.reference, path);
        std::string local = fetcher.getFile(entry.reference, std::string());
        try {
            parseProductFile(entry, local);
        } catch (tinybind::err& e) {
            // parseProductFile itself turns a document that does not parse into a catalog error;
            // this catches what tinybind throws later, while elements and attributes are read.
            throw error(ERR_REPOSITORY, 1, 1, 2) << "Can't parse " << current_file << ": " << e.message;
        }
    }
    for (const CatalogEntry& entry : addonEntries) {
        checkCatalogPath(entry.reference, path);
        std::string local = fetcher.getFile(entry.reference, std::string());
        // parseAddon swallows errors in the file's content, but the check and the fetch run
        // outside it, so an error from those still ends the load.
        parseAddon(entry, local);
    }
    current_file.clear();
}

BuildManager::~BuildManager() {}

// Only gathers entries; no referenced file is fetched here. Products and add-ons go to separate
// lists, so a catalog that mixes them still has all its products loaded first.
void BuildManager::parseVendors(TiXmlElement* root, std::vector<CatalogEntry>& products,
                                std::vector<CatalogEntry>& addonEntries)
{
    for (tinybind::ChildCursor v = tinybind::childCursor(root, "vendor"); v.current; v.next()) {
        tinybind::ElementHandle list = tinybind::getChild(v.current, "products");
        for (tinybind::ChildCursor c = tinybind::childCursor(list); c.current; c.next()) {
            std::string kind = c.current->Value();
            if (kind != "product" && kind != "addon" && kind != "lazy_addon")
                continue;
            CatalogEntry entry;
            entry.id = tinybind::getAttributeOrEmpty(c.current, "id");
            entry.name = tinybind::getAttributeOrEmpty(c.current, "name");
            entry.reference = tinybind::getAttributeOrEmpty(c.current, "reference");
            if (kind == "product") {
                entry.hidden_to_install =
                    parseBool(tinybind::getAttributeOrEmpty(c.current, "hidden_to_install"));
                parseIncompatibleWith(c.current, entry);
                products.push_back(entry);
            } else {
                // Both add-on kinds share one list and differ only in this flag, which parseAddon
                // copies into each add-on of the file.
                entry.lazy = kind == "lazy_addon";
                addonEntries.push_back(entry);
            }
        }
    }
}

void BuildManager::parseIncompatibleWith(TiXmlElement* product, CatalogEntry& entry)
{
    for (tinybind::ChildCursor c = tinybind::childCursor(product, "incompatible_with"); c.current; c.next())
        entry.incompatible_with.push_back(tinybind::getAttribute(c.current, "prod_id"));
}

// Reads one product's file and stores its releases. The product's identity comes from the catalog
// entry: the file must carry an id, but its value is neither used nor compared with the entry's.
void BuildManager::parseProductFile(const CatalogEntry& entry, const std::string& path)
{
    Log::stream(3, true) << "Try to read and parse " << path;
    current_file = path;
    std::unique_ptr<tinybind::Document> doc;
    try {
        doc.reset(new tinybind::Document(path));
    } catch (tinybind::parse_err& e) {
        throw catalogError("err_inf3_parse", {path, e.message});
    }
    TiXmlElement* root = doc->RootElement();
    if (!root)
        throw catalogError("err_inf3_root", {path});
    if (std::string(root->Value()) != "product")
        throw catalogError("err_inf3_nonprod", {path});
    if (tinybind::getAttributeOrEmpty(root, "id").empty())
        throw catalogError("err_inf3_noid", {path});
    RequiredVersion::check_required_QM_version(root);

    std::shared_ptr<Product> product = std::make_shared<Product>();
    // Each keypackages element becomes one group, while upgrade and product codes from all groups
    // are pooled on the product. Two elements, one with packages a and b and one with c, give {a,
    // b} and {c}.
    for (tinybind::ChildCursor k = tinybind::childCursor(root, "keypackages"); k.current; k.next()) {
        std::vector<std::string> group;
        for (tinybind::ChildCursor c = tinybind::childCursor(k.current); c.current; c.next()) {
            std::string kind = c.current->Value();
            if (kind == "keypackage")
                group.push_back(tinybind::getText(c.current));
            else if (kind == "upgrade_code")
                product->upgrade_codes.push_back(tinybind::getText(c.current));
            else if (kind == "product_code")
                product->product_codes.push_back(tinybind::getText(c.current));
        }
        product->keypackages.push_back(group);
    }
    // Only the first group has to name a package; a later group may be empty, for example one that
    // holds nothing but codes.
    if (product->keypackages.empty() || product->keypackages.front().empty())
        throw catalogError("err_prod_keypkg", {path});

    product->id = entry.id;
    product->name = entry.name;
    product->hidden_to_install = entry.hidden_to_install;
    product->incompatible_with = entry.incompatible_with;
    // Pairs a child element with the Product field that takes its src attribute, so a further link
    // needs only a row here.
    struct {
        const char* element;
        std::string Product::*field;
    } const links[] = {
        {"active_icon", &Product::active_icon},
        {"disabled_icon", &Product::disabled_icon},
        {"product_site", &Product::product_site},
        {"kb_article_upgrade_from_not_supported_versions",
         &Product::kb_article_upgrade_from_not_supported_versions},
    };
    for (const auto& link : links) {
        // A fresh handle for each link: the search moves the handle to the child it finds, and src
        // is then read from there.
        tinybind::ElementHandle h(root);
        if (tinybind::findChildWithAttribute(h, link.element).element)
            (*product).*link.field = tinybind::getAttributeOrEmpty(h, "src");
    }

    // The directory of the product file is the base for the config and patches paths of its
    // builds.
    if (parseReleases(root, product, fileops::dirname(entry.reference)) == 0)
        throw catalogError("err_inf3_norel", {path});
}

int BuildManager::parseReleases(TiXmlElement* root, const std::shared_ptr<Product>& product,
                                const std::string& dir)
{
    int met = 0;
    for (tinybind::ChildCursor c = tinybind::childCursor(root); c.current; c.next()) {
        if (!isReleaseElement(c.current))
            continue;
        // Counts the release elements met, not the releases kept: one without builds is dropped by
        // parseRelease but still counts, so a product file with only such releases is not refused.
        ++met;
        parseRelease(c.current, product, dir);
    }
    return met;
}

void BuildManager::parseRelease(TiXmlElement* element, const std::shared_ptr<Product>& product,
                                const std::string& dir)
{
    std::string position = " (" + rowCol(element) + ")";
    std::string id = required(element, "id", "err_inf3_relid", current_file, position);
    std::string name = required(element, "name", "err_inf3_relname", current_file, position);
    std::string version = required(element, "version", "err_inf3_relver", current_file, position);
    std::string allowed =
        required(element, "upgrade_allowed_from", "err_inf3_upgalw", current_file, position);
    const char* minor = element->Attribute("minor_update_from");

    // The release has to be held by a shared pointer before its builds are parsed, since each
    // build keeps a weak pointer to it.
    std::shared_ptr<Release> release =
        std::make_shared<Release>(product, id, name, version, allowed, minor ? minor : "0.1.2");
    if (const char* url = element->Attribute("details_url"))
        release->details_url = url;
    if (const char* tags = element->Attribute("tags"))
        release->tags.assign(tags);
    if (const char* hide = element->Attribute("hide_tags"))
        release->hide_policy = parseHideTags(hide);
    release->whp_api_version = tinybind::getAttributeOrEmpty(element, "whp_api_version");
    release->dispatcher_api_version = tinybind::getAttributeOrEmpty(element, "dispatcher_api_version");
    if (const TiXmlElement* caution = element->FirstChildElement("caution")) {
        // Only a text node that comes first is taken; an empty element, or one that begins with
        // another kind of node, leaves the caution unset here.
        const TiXmlNode* first = caution->FirstChild();
        if (first && first->ToText())
            release->caution = first->Value();
    }

    for (tinybind::ChildCursor b = tinybind::childCursor(element, "build"); b.current; b.next())
        release->addBuild(parseBuild(b.current, release, dir));
    // The release is not in the list yet, so returning here drops it; its best_with data is not
    // read either.
    if (release->builds.empty()) {
        Log::stream(1, true) << "In release " << id << " no builds";
        return;
    }
    parseBestWith(element, *release);
    releases.push_back(release);
}

// Turns the hide_tags words into a bit mask. Bits are only ever added, so "cli,web" equals
// "interactive", and "none" does not cancel a word beside it. An unknown word is logged and
// contributes nothing.
int BuildManager::parseHideTags(const std::string& text)
{
    static const struct {
        const char* word;
        int bits;
    } words[] = {
        {"none", 0},
        {"cli", HIDE_IN_CLI},
        {"web", HIDE_IN_WEB},
        {"interactive", HIDE_IN_CLI | HIDE_IN_WEB},
        {"query", HIDE_IN_QUERY},
        {"other", HIDE_IN_OTHER},
        {"all", HIDE_IN_CLI | HIDE_IN_WEB | HIDE_IN_QUERY | HIDE_IN_OTHER},
        {"filtered", HIDE_FILTERED},
        {"nonfiltered", HIDE_NONFILTERED},
        {"autoassigned", HIDE_AUTOASSIGNED},
        {"inanycase", HIDE_FILTERED | HIDE_NONFILTERED | HIDE_AUTOASSIGNED},
    };
    int policy = 0;
    // Every comma and every blank ends a word, so ", " leaves an empty word.
    for (size_t start = 0;;) {
        size_t end = text.find_first_of(", ", start);
        std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        bool known = false;
        for (const auto& w : words) {
            if (word == w.word) {
                policy |= w.bits;
                known = true;
                Log::stream(3, true) << "Added control word '" << word << "' to display tag hide policy";
                break;
            }
        }
        if (!known)
            Log::stream(2, true) << "Unrecognized control word '" << word
                                 << "' in display tag hide policy (hide_tags attribute)";
        // The last word has no separator after it. Testing for the end after the word was handled
        // makes sure it is counted; an empty text also passes through once, as one empty word.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return policy;
}

// Shared by releases and add-ons; an add-on passes an empty release, and its build belongs to none
// until changeParent is called. The config and patches paths are checked as written and only then
// joined to dir: with dir "tarvo" and config "b.inf3" the build gets "tarvo/b.inf3".
std::shared_ptr<Build> BuildManager::parseBuild(TiXmlElement* element,
                                                const std::shared_ptr<Release>& release,
                                                const std::string& dir)
{
    std::string position = " (" + current_file + ": " + rowCol(element) + ")";
    std::string os_name = required(element, "os_name", "err_inf3_osname", current_file, position);
    std::string os_vendor = required(element, "os_vendor", "err_inf3_vndr", current_file, position);
    std::string os_version = required(element, "os_version", "err_inf3_osver", current_file, position);
    std::string os_arch = required(element, "os_arch", "err_inf3_osarch", current_file, position);
    std::string environment = tinybind::getAttributeOrEmpty(element, "environment");
    std::string config = required(element, "config", "err_inf3_bcfg", current_file, position);
    std::string deprecated = tinybind::getAttributeOrEmpty(element, "deprecated");
    const char* patches = element->Attribute("patches");

    checkCatalogPath(config, current_file);
    if (patches)
        checkCatalogPath(patches, current_file);
    std::shared_ptr<Build> build = std::make_shared<Build>(release, os_name, os_vendor, os_version, os_arch,
                                                           std::string(), environment,
                                                           joinDir(dir, config), deprecated);
    build->dir = dir;
    if (patches)
        build->patches.push_back(joinDir(dir, patches));
    return build;
}

// Records which versions of other products this release goes best with. The section is optional,
// but an entry with an empty product id or version throws and ends the load; an entry with no
// version children adds nothing.
void BuildManager::parseBestWith(TiXmlElement* element, Release& release)
{
    tinybind::ElementHandle info(element);
    if (!tinybind::findChildWithAttribute(info, "compatibility_info").element) {
        Log::stream(3, true) << "parseBestWith: no compatibility info in " << release.name;
        return;
    }
    // The search above has moved info to compatibility_info, so best_with is looked for there and
    // not directly under the release.
    for (tinybind::ChildCursor b = tinybind::childCursor(info, "best_with"); b.current; b.next()) {
        std::string productId = tinybind::getAttributeOrEmpty(b.current, "product_id");
        if (productId.empty())
            throw error() << "Empty prod_id in best_with";
        for (tinybind::ChildCursor v = tinybind::childCursor(b.current, "version"); v.current; v.next()) {
            std::string version = tinybind::getText(v.current);
            if (version.empty())
                throw error() << "Empty version in prod_id=" << productId << " in best_with";
            release.best_with.insert(std::make_pair(productId, version));
            Log::stream(3, true) << "parseBestWith: product " << release.name << " best with "
                                 << productId << " " << version;
        }
    }
}

void BuildManager::parseAddon(const CatalogEntry& entry, const std::string& path)
{
    Log::stream(3, true) << "DEBUG: BuildManager::parseAddon: " << path;
    current_file = path;
    // A broken add-on file costs only its own add-ons: the rest of the
    // catalog is still usable.
    try {
        tinybind::Document doc(path);
        TiXmlElement* root = doc.root("addon");
        std::string dir = fileops::dirname(entry.reference);
        for (tinybind::ChildCursor r = tinybind::childCursor(root, "release"); r.current; r.next()) {
            std::shared_ptr<Addon> addon = std::make_shared<Addon>(
                tinybind::getAttributeOrEmpty(r.current, "id"),
                tinybind::getAttributeOrEmpty(r.current, "name"),
                tinybind::getAttributeOrEmpty(r.current, "version"), entry.lazy);
            tinybind::ElementHandle info(r.current);
            // Addon::applicableTo throws on an empty range list, so a missing section and one
            // without ranges are both refused while loading.
            if (!tinybind::findChildWithAttribute(info, "compatibility_info").element)
                throw error(ERR_REPOSITORY, 1, 1, 3) << "Absent compatibility_info in addon";
            for (tinybind::ChildCursor c = tinybind::childCursor(info, "compatible"); c.current; c.next())
                addon->addCompatible(tinybind::getAttributeOrEmpty(c.current, "product_id"),
                                     tinybind::getAttributeOrEmpty(c.current, "from_version"),
                                     tinybind::getAttributeOrEmpty(c.current, "to_version"));
            if (!addon->hasCompatibility())
                throw error(ERR_REPOSITORY, 1, 1, 3)
                    << "Absent compatibility info in addon " << tinybind::getAttributeOrEmpty(r.current, "id");
            // Listed once its ranges are known and before its builds are read. An error further on
            // in the file therefore leaves this add-on in the list, with the builds parsed up to
            // then.
            addons.push_back(addon);
            for (tinybind::ChildCursor b = tinybind::childCursor(r.current, "build"); b.current; b.next()) {
                std::shared_ptr<Build> build = parseBuild(b.current, std::shared_ptr<Release>(), dir);
                Log::stream(3, true) << "Addon add " << *build;
                addon->builds.push_back(build);
            }
            if (addon->builds.empty())
                Log::stream(1, true) << "In Addon " << addon->id << " no builds";
        }
    } catch (error& e) {
        Log::stream(2, true) << "Error in parse " << path << ": " << e.getText();
    } catch (tinybind::err& e) {
        Log::stream(2, true) << "Error in parse " << path << ": " << e.message;
    }
}

// Shared by all managers and null until a reader is installed, which has to happen before loading
// a catalog whose entry file is a build file.
BuildManager::BuildFileReader BuildManager::buildFileReader = nullptr;

// Makes a catalog of one product, one release and one build out of a build file, so that later
// lookups work as with a full catalog. Only the last part of the path is kept as the build's
// config, and its dir stays empty.
void BuildManager::loadFromBuildFile(const std::string& path)
{
    if (!buildFileReader)
        throw INTERNAL_ERROR() << " No reader of build information files is installed.";
    const std::string config = fileops::basename(path);
    BuildFileSummary info = buildFileReader(path, config);
    std::shared_ptr<Product> product = std::make_shared<Product>();
    product->id = info.product_id;
    product->name = nameOfProduct(info.product_id);
    product->keypackages = info.keypackages;
    product->upgrade_codes = info.upgrade_codes;
    product->product_codes = info.product_codes;
    // The attribute is optional in a build file; absent, nothing restricts upgrades.
    const std::string upgradeFrom = info.upgrade_allowed_from.empty() ? "0" : info.upgrade_allowed_from;
    std::shared_ptr<Release> release = std::make_shared<Release>(
        product, info.release_id, info.release_name, info.release_version, upgradeFrom, "0.0");
    release->addBuild(std::make_shared<Build>(release, info.os_name, info.os_vendor, info.os_version,
                                              info.os_arch, info.os_release_name, info.environment, config,
                                              info.deprecated));
    releases.push_back(release);
}

// Goes through the releases in catalog order, each followed by its own builds, and then the
// add-ons. An add-on's builds are not passed to visitBuild, so visitAddon has to walk them itself
// if it needs them. A visitor must not call eraseRelease: removing an element would invalidate the
// iterators of the running loop.
void BuildManager::accept(Visitor& visitor)
{
    for (const std::shared_ptr<Release>& release : releases) {
        visitor.visitRelease(release);
        for (const std::shared_ptr<Build>& build : release->builds)
            visitor.visitBuild(*build);
        visitor.leaveRelease(release);
    }
    for (const std::shared_ptr<Addon>& addon : addons)
        visitor.visitAddon(*addon);
}

// The first match in catalog order wins; the result is empty when the product has no installed
// release.
std::string BuildManager::getInstalledReleaseId(const std::string& productId) const
{
    for (const std::shared_ptr<Release>& r : releases)
        if (r->product->id == productId && r->isCurrentlyInstalled())
            return r->id;
    return std::string();
}

std::string BuildManager::getInstalledVersion(const std::string& productId) const
{
    // Asks isActual, not isCurrentlyInstalled, and skips a release with an empty
    // installed_version, so the answer may come from another release than the one
    // getInstalledReleaseId finds.
    for (const std::shared_ptr<Release>& r : releases)
        if (r->product->id == productId && r->isActual() && !r->installed_version.empty())
            return r->installed_version;
    return std::string();
}

std::string BuildManager::getInstalledReleaseVersion(const std::string& productId) const
{
    // Gives the version the catalog states for the installed release, whereas getInstalledVersion
    // gives its installed_version. With nothing installed the id is empty, and the result is empty
    // too unless a release has an empty id.
    std::shared_ptr<Release> r = findRelease(getInstalledReleaseId(productId));
    return r ? r->version.version : std::string();
}

// The lookup goes through the releases, so a product whose releases all lacked builds is not
// found, although its file was read.
std::shared_ptr<Product> BuildManager::getProduct(const std::string& productId) const
{
    for (const std::shared_ptr<Release>& r : releases)
        if (r->product->id == productId)
            return r->product;
    return std::shared_ptr<Product>();
}

std::shared_ptr<Release> BuildManager::findRelease(const std::string& releaseId) const
{
    for (const std::shared_ptr<Release>& r : releases)
        if (r->id == releaseId)
            return r;
    return std::shared_ptr<Release>();
}

std::vector<std::string> BuildManager::getSelectedReleaseIds() const
{
    std::vector<std::string> ids;
    for (const std::shared_ptr<Release>& r : releases)
        if (r->selected)
            ids.push_back(r->id);
    return ids;
}

bool BuildManager::isProductSelected(const std::string& productId) const
{
    for (const std::shared_ptr<Release>& r : releases)
        if (r->product->id == productId && r->selected)
            return true;
    return false;
}

void BuildManager::unselectProductReleases(const std::string& productId)
{
    for (const std::shared_ptr<Release>& r : releases)
        if (r->product->id == productId)
            r->selected = false;
}

void BuildManager::unselectAllReleases()
{
    for (const std::shared_ptr<Release>& r : releases)
        r->selected = false;
}

void BuildManager::eraseRelease(const std::weak_ptr<Release>& release)
{
    if (releases.empty())
        return;
    // Building a shared pointer from an expired weak one throws std::bad_weak_ptr, so with a
    // non-empty list the release must still be alive. The local copy also keeps it alive until the
    // return, even if the list was its last owner.
    std::shared_ptr<Release> target(release);
    releases.erase(std::remove(releases.begin(), releases.end(), target), releases.end());
}

// Checks the ids and selects the release in one pass. Each release looked at is marked exactly
// when its id is releaseId, which clears an earlier choice for that product; with an empty
// productId this goes for every product. The marks are already changed when it throws.
void BuildManager::checkProductAndReleaseIds(const std::string& productId, const std::string& releaseId)
{
    bool productFound = false;
    bool releaseFound = false;
    for (const std::shared_ptr<Release>& r : releases) {
        if (!productId.empty() && r->product->id != productId)
            continue;
        productFound = true;
        r->selected = r->id == releaseId;
        if (r->selected)
            releaseFound = true;
    }
    // releaseFound is set only among the product's own releases, so an existing release id given
    // with the wrong product is reported as unknown for that product.
    if (productFound && releaseFound)
        return;
    // An empty id is shown as "<default=tarvo>", since the message would otherwise name nothing.
    std::string shown = productId.empty() ? formatMessage("<default=%s>", {"tarvo"}) : productId;
    error e(ERR_USER, 1, 1, 2);
    if (!productFound)
        e << formatText("err_no_product_id", {shown});
    else
        e << formatText("err_no_release_id", {releaseId, shown});
    throw e << "\n" << text("err_no_prod_rel_id_advice");
}

std::string BuildManager::getLatestReleaseId(const std::string& productId) const
{
    std::unique_ptr<Version> best(new Version("0"));
    std::string result;
    for (const std::shared_ptr<Release>& r : releases) {
        if (r->product->id != productId)
            continue;
        // The comparison is strict, so of equal versions the first in the catalog stays: 17.8,
        // 18.0, 18.0 gives the id of the second. The search starts from "0", so a product with no
        // version above that gives an empty id.
        if (best->version.empty() || r->version > *best) {
            result = r->id;
            best.reset(new Version(r->version));
        }
    }
    return result;
}

/*
 * Reads a yum "repodata" repository as a package source and checks the fetched package files
 * against the listed checksums. The constructor fetches the index and keeps the locations of the
 * two lists. readBrief() then turns the primary list into packages and records a checksum for
 * each, and readFull() uses those checksums to attach the file list's paths to the same packages,
 * so it has to run after readBrief(). download() fetches one package file and has it verified
 * against its recorded checksum. Both list readers are templates over two views of the markup, so
 * one body of code serves the fast flat tree and the TinyXML fallback.
 */
#include "messages/Text.h"
#include "packages/SourceRepodata.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <new>

#include "fetch/SourceUrl.h"
#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "common/error.h"
#include "common/fileops.h"
#include "packages/DependencyFile.h"
#include "packages/RPMPackage.h"
#include "packages/Repository.h"
#include "packages/RequirementTable.h"
#include "packages/SourceRepodataStream.h"
#include "packages/XmlFlatTree.h"

namespace {

// These two are compared with the "type" attribute of the index's "data" elements; entries of
// another type are passed over.
const char* const PRIMARY = "primary";
const char* const FILELISTS = "filelists";

// Elements of a primary list's packages that the brief read does not use:
// their texts are most of the list.
const char* const UNUSED[] = {"summary", "description", "packager", "url", "rpm:license", "rpm:vendor",
                              "rpm:group", "rpm:buildhost", "rpm:sourcerpm", "rpm:header-range", "file",
                              "rpm:suggests", "rpm:recommends", "rpm:enhances", "rpm:supplements", nullptr};

// The XML layer's errors reach the caller as they are; the log tells in
// which file and where.
void logXmlError(const std::string& path, const std::string& position, const tinybind::err& e)
{
    Log::stream(1, true) << "Error in the repodata list " << path << position << ": " << e.message;
}

// A child of the list's root that TinyXML reads as no element (`<1/>`,
// `< p/>`) is a broken list, not a package to skip.
const TiXmlElement* childElement(XmlElementStream& list, bool keepWhiteSpace, const std::string& path)
{
    // The result is null when the child's markup gives no element, which is told apart here from
    // an element that merely has another name: the callers skip the latter.
    const TiXmlElement* element = list.element(keepWhiteSpace);
    if (!element)
        throw error(1, 1, 1, 2) << formatText("err_repodata_notelement", {path, list.childPosition()});
    return element;
}

bool logsDebug()
{
    // Formatting a package for the log costs time for each entry of a large list, so the caller
    // asks first whether one of the log's outputs takes level 3.
    return Log::file_level >= 3 || Log::stderr_level >= 3 || Log::summary_level >= 3 ||
           (Log::capture && Log::capture_level >= 3);
}

bool isGzipName(const std::string& path)
{
    return path.find(".gz") != std::string::npos;
}

const char* attr(const TiXmlElement* e, const char* name)
{
    // A missing attribute reads as an empty string, so the two cannot be told apart here. Where
    // the difference matters, as for "flags", the callers ask Attribute() directly.
    const char* a = e->Attribute(name);
    return a ? a : "";
}

const TiXmlElement* child(const TiXmlElement* parent, const char* name)
{
    // For children the list must have: their absence ends the read with an exception, where
    // firstChild() of the views gives null for optional ones.
    const TiXmlElement* c = parent->FirstChildElement(name);
    if (!c)
        throw tinybind::notfound(parent->Value(), name);
    return c;
}

// Hex digest of the file by the list's checksum type; empty for a type
// OpenSSL does not know.
std::string fileDigest(const std::string& path, const std::string& type)
{
    // Repodata writes "sha" for SHA-1, so the name is translated before OpenSSL is asked for it.
    const EVP_MD* md = EVP_get_digestbyname(type == "sha" ? "sha1" : type.c_str());
    if (!md)
        return std::string();
    // Both handles are owned by smart pointers, so the throws below leak neither. A unique_ptr
    // does not call its deleter on null, so a failed fopen() does not lead to fclose(nullptr).
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    // The reason of the text stays empty: these failures need not set errno.
    if (!ctx || !in || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        throw error(4, 1, 1, 2) << formatText("err_fileread1", {path, ""});
    // The file is hashed in pieces of 64 KiB, so a large package is not held in memory.
    std::vector<unsigned char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0)
        EVP_DigestUpdate(ctx.get(), buf.data(), n);
    // fread() returns 0 at the end of the file and on an error alike. Without this check a file
    // that failed halfway would yield the digest of its first part.
    if (std::ferror(in.get()))
        throw error(4, 1, 1, 2) << formatText("err_fileread1", {path, ""});
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &len);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, the high half first: 0x3f becomes "3f". The result is lower
    // case, which verify() relies on when it compares.
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The location names the repository's directory, with or without the
// closing "/".
std::string directoryUrl(const std::string& url)
{
    // "repo" becomes "repo/" and "repo/" stays. An empty location stays empty too: it must not
    // turn into "/", and the test for it also keeps the index size() - 1 from wrapping around.
    return url.empty() || url[url.size() - 1] == '/' ? url : url + "/";
}

// The list readers below take a package element through one of two views
// of the same markup: the flat tree, built in place for plain markup, and
// TinyXML's, for the rest. Where the TinyXML view throws an error, the
// flat one refuses instead, and the element is read again through TinyXML,
// which then throws it with its place.
struct FlatRefused {};

// Offers the same methods as TinyXmlView, because the readers are compiled against both. It refers
// to the tree without owning it, so the view and its nodes are good just while that tree holds the
// current element.
class FlatView {
public:
    typedef const XmlFlatTree::Element* Node;

    explicit FlatView(const XmlFlatTree& tree_) : tree(tree_) {}
    Node child(Node parent, const char* name) const
    {
        // A missing child may be a real error or not; the flat view does not decide, it hands the
        // element over to TinyXML for the proper message.
        Node c = XmlFlatTree::firstChild(parent, name);
        if (!c)
            throw FlatRefused();
        return c;
    }
    Node firstChild(Node parent, const char* name) const { return XmlFlatTree::firstChild(parent, name); }
    Node nextSibling(Node e, const char* name) const { return XmlFlatTree::nextSibling(e, name); }
    const char* attributeOrNull(Node e, const char* name) const { return tree.attribute(e, name); }
    const char* attribute(Node e, const char* name) const
    {
        // Same rule as attr(): absent reads as empty.
        const char* a = tree.attribute(e, name);
        return a ? a : "";
    }
    const char* requiredAttribute(Node e, const char* name) const
    {
        const char* a = tree.attribute(e, name);
        if (!a)
            throw FlatRefused();
        return a;
    }
    const char* text(Node e, bool allowEmpty) const
    {
        // Exactly one text can be returned as it stands. With two or more, for instance around a
        // nested element, there is no single string to point to, and the element is refused even
        // where an empty text is allowed.
        if (e->texts == 1)
            return e->text;
        if (e->texts == 0 && allowEmpty)
            return "";
        throw FlatRefused();
    }
    // The flat tree gives no places. A reader that asks for one while it builds an error message
    // leaves through FlatRefused instead, and the second reading produces the message with the
    // place in it.
    std::string position(Node) const { throw FlatRefused(); }

private:
    const XmlFlatTree& tree;
};

// The fallback view. It has no state, as its nodes carry what is needed, and its failures are
// final: they go on to the caller of the read.
class TinyXmlView {
public:
    typedef const TiXmlElement* Node;

    // The leading "::" is needed: inside the class the plain name would find this method again and
    // not the free function above.
    Node child(Node parent, const char* name) const { return ::child(parent, name); }
    Node firstChild(Node parent, const char* name) const { return parent->FirstChildElement(name); }
    Node nextSibling(Node e, const char* name) const { return e->NextSiblingElement(name); }
    const char* attributeOrNull(Node e, const char* name) const { return e->Attribute(name); }
    const char* attribute(Node e, const char* name) const { return attr(e, name); }
    const char* requiredAttribute(Node e, const char* name) const
    {
        if (const char* a = e->Attribute(name))
            return a;
        tinybind::getAttribute(e, name); // throws its error
        // Not reached when the attribute is missing, as getAttribute() has thrown; the return just
        // completes the function.
        return "";
    }
    const char* text(Node e, bool allowEmpty) const
    {
        // Checks there is one text, or none where that is allowed.
        tinybind::getText(e, allowEmpty);
        // The text need not be the first child: a comment may stand before it, so the nodes are
        // walked until one is a text.
        for (const TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling())
            if (const TiXmlText* t = n->ToText())
                return t->Value();
        return "";
    }
    std::string position(Node e) const { return tinybind::positionText(e); }
};

} // namespace

// The fetcher gets the location with its closing "/", since names in the index are relative to the
// repository's directory. The log gets it with the password masked.
SourceRepodata::SourceRepodata(Repository* repository_, const std::string& url, const std::string& user,
                               const std::string& password, const std::string& targetDir,
                               const Opsys& system_)
    : Source(repository_), fetcher(SourceUrl(directoryUrl(url)), targetDir), system(system_)
{
    Log::stream(1, true) << "Use additional source: " << maskUrlPassword(url);
    Log::stream(3, true) << "DEBUG: new SourceRepodata: " << static_cast<const void*>(this)
                         << ", target_dir=" << targetDir;
    // The credentials must be in place before the first fetch, which follows right here in the
    // constructor.
    fetcher.user = user;
    fetcher.password = password;

    tinybind::Document index(fetcher.getFile("repodata/repomd.xml", std::string()));
    TiXmlElement* root = index.root("repomd");
    // If the index lists the same type twice, the later entry overwrites the earlier one.
    for (tinybind::ChildCursor c = tinybind::childCursor(root, "data"); c.current; c.next()) {
        const TiXmlElement* location = tinybind::getChild(c.current, "location").element;
        std::string type = tinybind::getAttributeOrEmpty(c.current, "type");
        if (type == PRIMARY)
            primaryHref = tinybind::getAttribute(location, "href");
        else if (type == FILELISTS)
            filelistsHref = tinybind::getAttribute(location, "href");
    }
    // The lists are fetched into the target directory under these names.
    checkSourceRelativeName(primaryHref);
    // Checked here, before either list is fetched, so that a bad name in the index makes the
    // construction fail and not a later read.
    checkSourceRelativeName(filelistsHref);
}

SourceRepodata::~SourceRepodata() {}

bool SourceRepodata::needsDownload() const
{
    return true;
}

std::string SourceRepodata::fetchList(const std::string& href)
{
    // Returns the local path; the callers open it themselves with XmlElementStream.
    return fetcher.getFile(href, std::string());
}

void SourceRepodata::readBrief()
{
    // What an earlier read left behind is dropped first. The records, their types and their key
    // blocks refer to each other by position, so they have to be emptied together.
    checksums.clear();
    checksumTypes.clear();
    checksumBlocks.clear();
    // With no room left, the next addChecksum() must open a new block. That matters because
    // checksumNext may still point into a block just freed; it is set anew before it is used.
    checksumRoom = 0;
    checksumIndex.clear();
    // verify() rebuilds this order when its size differs from that of the checksums. A second read
    // with the same number of packages would otherwise go on using the old order.
    packageOrder.clear();
    std::string path = fetchList(primaryHref);
    RequirementTable table;
    // The table lives on this function's stack, so the member must not keep its address. The guard
    // resets it on return and on exception alike, and being declared after the table it runs
    // before the table is destroyed.
    struct Reading {
        RequirementTable*& current;
        ~Reading() { current = nullptr; }
    } reading{requirements};
    requirements = &table;
    try {
        XmlElementStream list(path, isGzipName(path));
        list.readRoot("metadata");
        XmlFlatTree tree;
        // Each turn holds one child of the root. The flat tree is tried first; TinyXML parses the
        // same child again if the markup is not plain enough for the tree or the reader refuses
        // it.
        while (list.advance(UNUSED)) {
            if (tree.parse(list.text(), false)) {
                if (std::strcmp(tree.root()->name, "package") != 0)
                    continue;
                try {
                    // A refusal comes before the package is handed to the repository, so reading
                    // the element again does not add it twice.
                    readPrimaryPackage(FlatView(tree), tree.root(), path);
                    continue;
                } catch (FlatRefused&) {
                }
            }
            const TiXmlElement* package = childElement(list, false, path);
            if (std::strcmp(package->Value(), "package") != 0)
                continue;
            try {
                readPrimaryPackage(TinyXmlView(), package, path);
            } catch (tinybind::err& e) {
                // The exception itself does not say where in the list it arose, so the place of
                // the package is logged before it is passed on.
                logXmlError(path, tinybind::positionText(package), e);
                throw;
            }
        }
    } catch (tinybind::parse_err& e) {
        logXmlError(path, " (line " + std::to_string(e.row) + " column " + std::to_string(e.col) + ")", e);
        throw;
    } catch (DecompressError& e) {
        e.classify(4, 1, 1, 2) << formatText("err_ungzip_repodata_primary", {path});
        throw;
    }
}

bool SourceRepodata::keepsZeroEpoch(const std::string& name) const
{
    static const char* const centos3[] = {"samba", "samba-client", "samba-common", "samba-swat", nullptr};
    static const char* const centos4[] = {"firefox", "samba", "samba-client", "samba-common",
                                          "samba-swat", "thunderbird", nullptr};
    static const char* const centos5[] = {
        "samba", "samba-client", "samba-common", "samba-swat", "thunderbird", "tomcat5",
        "tomcat5-admin-webapps", "tomcat5-common-lib", "tomcat5-jasper", "tomcat5-jasper-javadoc",
        "tomcat5-jsp-2.0-api", "tomcat5-jsp-2.0-api-javadoc", "tomcat5-server-lib",
        "tomcat5-servlet-2.4-api", "tomcat5-servlet-2.4-api-javadoc", "tomcat5-webapps", nullptr};
    // The exceptions hold for CentOS alone. The test for an empty version also protects the look
    // at its first character below.
    if (system->vendor != "CentOS" || system->version.empty())
        return false;
    const char* const* names = nullptr;
    // The first character decides: "5.4" selects the third table. An unlisted one keeps no zero
    // epochs.
    switch (system->version[0]) {
    case '3':
        names = centos3;
        break;
    case '4':
        names = centos4;
        break;
    case '5':
        names = centos5;
        break;
    default:
        return false;
    }
    // The tables end in a null pointer, which stops the loop.
    for (; *names; ++names)
        if (name == *names)
            return true;
    return false;
}

std::string SourceRepodata::dependencyText(const TiXmlElement* entry) const
{
    std::string text;
    appendDependencyText(entry, text);
    return text;
}

void SourceRepodata::appendDependencyText(const TiXmlElement* entry, std::string& text) const
{
    // "flags" is passed as it comes, null if absent: null means a dependency without a version,
    // while an empty text would be rejected as an unknown relation.
    appendDependencyText(attr(entry, "name"), entry->Attribute("flags"), attr(entry, "epoch"), attr(entry, "ver"),
                         attr(entry, "rel"), text);
}

void SourceRepodata::appendDependencyText(const char* name, const char* flags, const char* epoch, const char* ver,
                                          const char* rel, std::string& text) const
{
    // A nameless entry would give a text that starts with the relation or is empty, so the read
    // ends here. The message names the first of the source's locations, password masked.
    if (!*name)
        throw error(1, 1, 1, 2) << formatText("err_repodata_depname", {maskUrlPassword(fetcher.urls.front())});
    text += name;
    // Without flags the version attributes are ignored and the name is the whole text.
    if (!flags)
        return;
    const char* relation;
    if (!std::strcmp(flags, "LE"))
        relation = " <= ";
    else if (!std::strcmp(flags, "LT"))
        relation = " < ";
    else if (!std::strcmp(flags, "GE"))
        relation = " >= ";
    else if (!std::strcmp(flags, "GT"))
        relation = " > ";
    else if (!std::strcmp(flags, "EQ"))
        relation = " = ";
    else
        throw error(1, 1, 1, 2) << formatText("err_repodata_badcond", {maskUrlPassword(fetcher.urls.front()), flags});
    // The dependency is parsed back from its text: a blank in a part would
    // make the whole text its name.
    for (const char* part : {epoch, ver, rel})
        if (std::strpbrk(part, " \t\r\n"))
            throw error(1, 1, 1, 2)
                << formatText("err_repodata_badver", {maskUrlPassword(fetcher.urls.front()), part, name});
    // Name "foo", flags "GE", epoch "0", version "1.2" and release "3" give "foo >= 0:1.2-3"; with
    // an empty epoch it is "foo >= 1.2-3". The "-" is written even if the release is empty.
    text += relation;
    if (*epoch) {
        text += epoch;
        text += ':';
    }
    text += ver;
    text += '-';
    text += rel;
}

template <class View>
void SourceRepodata::readPrimaryPackage(const View& view, typename View::Node element, const std::string& path)
{
    std::string name = view.text(view.child(element, "name"), false);
    typename View::Node version = view.child(element, "version");
    std::string epoch = view.attribute(version, "epoch");
    // A zero epoch is normally left out, so epoch "0", version "1.2" and release "3" give "1.2-3".
    // For the names keepsZeroEpoch() lists it stays, giving "0:1.2-3". This concerns the package's
    // own version; epochs in dependencies are kept as written.
    if (epoch == "0" && !keepsZeroEpoch(name))
        epoch.clear();
    std::string versionText = epoch.empty() ? std::string() : epoch + ":";
    versionText += view.attribute(version, "ver");
    versionText += '-';
    versionText += view.attribute(version, "rel");
    // The architecture may be empty, the name and the checksum may not. The pointer, like those to
    // the checksum and the location, refers to the view's markup and is used before the next
    // element is parsed.
    const char* arch = view.text(view.child(element, "arch"), true);
    typename View::Node checksumElement = view.child(element, "checksum");
    const char* checksum = view.text(checksumElement, false);
    typename View::Node size = view.child(element, "size");
    typename View::Node time = view.child(element, "time");
    const char* href = view.requiredAttribute(view.child(element, "location"), "href");
    typename View::Node format = view.child(element, "format");
    checkSourceRelativeName(href);

    // Owned here until it is complete: an exception or a refusal further down frees the half-built
    // package.
    std::unique_ptr<RPMPackage> package(new RPMPackage(name, versionText));
    package->setType(Package::OFFERED);
    package->setArch(arch);
    // Remembers which element is being converted, so that a bad number is reported at "size" or at
    // "time", whichever holds it.
    typename View::Node numbered = size;
    try {
        package->setSizeText(view.attribute(size, "package"));
        numbered = time;
        package->setBuildTimeText(view.attribute(time, "build"));
        package->installTime = parseNumber(view.attribute(time, "file"));
    } catch (error& e) {
        // With the flat view the call to position() throws FlatRefused out of this handler, so the
        // number error is dropped and raised again, with its place, by the TinyXML reading.
        e.classify(1, 1, 1, 2) << formatText("err_repodata_badnumber", {path, view.position(numbered)});
        throw;
    }
    package->setFileName(href);

    static const struct {
        const char* tag;
        void (Package::*add)(const std::string&);
        dependencies_t Package::*list;
    } sections[] = {{"rpm:provides", &Package::addProvide, &Package::provides},
                    {"rpm:conflicts", &Package::addConflict, &Package::conflicts},
                    {"rpm:obsoletes", &Package::addObsolete, &Package::obsoletes},
                    {"rpm:requires", &Package::addRequire, &Package::requires}};
    // Each section is optional. The table pairs its tag with the method that adds one entry and
    // the list that receives it, which lets one loop handle the four kinds.
    for (const auto& s : sections) {
        typename View::Node list = view.firstChild(format, s.tag);
        if (!list)
            continue;
        // Lists of their final size: tens of thousands of packages would
        // otherwise keep the room of each list's last doubling.
        size_t entries = 0;
        for (typename View::Node e = view.firstChild(list, "rpm:entry"); e; e = view.nextSibling(e, "rpm:entry"))
            ++entries;
        // The size already there is added in because reserve() takes a total, not an increment.
        dependencies_t& kept = (*package).*(s.list);
        kept.reserve(kept.size() + entries);
        for (typename View::Node e = view.firstChild(list, "rpm:entry"); e; e = view.nextSibling(e, "rpm:entry")) {
            // Emptied for each entry, as appendDependencyText() adds to what is there; the string
            // keeps its capacity, which saves an allocation per entry.
            dependency.clear();
            appendDependencyText(view.attribute(e, "name"), view.attributeOrNull(e, "flags"),
                                 view.attribute(e, "epoch"), view.attribute(e, "ver"), view.attribute(e, "rel"),
                                 dependency);
            // Requirements go through the table of the running read and not through addRequire().
            // The table is asked by text, and empty texts and rpmlib names are left out. When no
            // table is set, they take the common way below.
            if (s.list == &Package::requires && requirements) {
                if (!dependency.empty() && !isRpmlibName(dependency.c_str()))
                    kept.push_back(requirements->take(dependency.data(), dependency.size()));
                continue;
            }
            ((*package).*(s.add))(dependency);
        }
    }

    // From here the unique_ptr no longer frees the package. It goes to the repository as a plain
    // pointer, and the same pointer is kept in the checksum record.
    Package* added = package.release();
    repository->addPackage(added, this);
    if (logsDebug())
        Log::stream(3, true) << "DEBUG: SourceRepodata (" << static_cast<const void*>(this) << "): add "
                             << *added;
    addChecksum(added, checksum, view.attribute(checksumElement, "type"));
}

void SourceRepodata::addChecksum(const Package* package, const char* hex, const char* type)
{
    // Stores the key in the current block and appends a record that points to it. The key has at
    // least its marker byte, so even an empty checksum takes room.
    checksumKey(hex, key);
    const size_t block = size_t(1) << 16;
    // A checksum is a digest's hex text: far below 4 GiB.
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(key.size(), UINT32_MAX - sizeof(uint32_t)));
    // A length below 65535 fits the record's 16-bit field. From 65535 on the field holds the mark
    // LONG_KEY, and the real length takes four bytes in front of the key.
    const bool longKey = length >= LONG_KEY;
    const size_t room = length + (longKey ? sizeof(uint32_t) : 0);
    // A key is not split between blocks: if it does not fit, the rest of the block stays unused
    // and a new one is begun. A key longer than 64 KiB gets a block of just its size, leaving no
    // room behind it.
    if (checksumRoom < room) {
        // Places count blocks in 16 bits: that is 4 GiB of keys.
        if (checksumBlocks.size() > UINT16_MAX)
            throw std::bad_alloc();
        checksumRoom = std::max(block, room);
        checksumBlocks.emplace_back(new char[checksumRoom]);
        checksumNext = checksumBlocks.back().get();
    }
    // The upper 16 bits are the block, the lower 16 the offset. A SHA-256 key has 33 bytes, so the
    // third one in block 2 lies at offset 66 and its place is 0x00020042. Offsets fit because a
    // key starts within the first 64 KiB of its block.
    const uint32_t at = static_cast<uint32_t>((checksumBlocks.size() - 1) << 16 |
                                              static_cast<size_t>(checksumNext - checksumBlocks.back().get()));
    if (longKey) {
        std::memcpy(checksumNext, &length, sizeof(length));
        checksumNext += sizeof(length);
    }
    std::memcpy(checksumNext, key.data(), length);
    checksumNext += length;
    checksumRoom -= room;
    // The search below compares pointers, not texts, which works because the names are interned.
    // Lowering first makes "SHA256" and "sha256" one type.
    const char* typeName = StringPool::intern(lowered(type));
    auto known = std::find(checksumTypes.begin(), checksumTypes.end(), typeName);
    if (known == checksumTypes.end()) {
        if (checksumTypes.size() > UINT16_MAX)
            throw error(1, 1, 1, 2)
                << formatText("err_repodata_checksum_type",
                              {maskUrlPassword(fetcher.urls.front()), package->getFileName(), typeName});
        known = checksumTypes.insert(known, typeName);
    }
    checksums.push_back(Checksum{package, at, static_cast<uint16_t>(longKey ? LONG_KEY : length),
                                 static_cast<uint16_t>(known - checksumTypes.begin())});
}

// Only a block of its own holds a key longer than the others' room.
const char* SourceRepodata::keyOf(const Checksum& sum, uint32_t& length) const
{
    // Undoes the packing of addChecksum(): 0x00020042 is block 2, offset 66.
    const char* key = checksumBlocks[sum.at >> 16].get() + (sum.at & 0xffff);
    if (sum.length != LONG_KEY) {
        length = sum.length;
        return key;
    }
    // Copied and not read through a cast pointer, since keys of varying length leave the number at
    // an unaligned place.
    std::memcpy(&length, key, sizeof(length));
    return key + sizeof(length);
}

// Digests in lower-case hex, as good as all are, are kept as their bytes
// behind a 1, any other text as it stands behind a 0: two texts are equal
// exactly when their keys are.
void SourceRepodata::checksumKey(const char* text, std::string& out)
{
    size_t length = std::strlen(text);
    // Two digits make one byte, so a text of odd length cannot be packed and is kept as it stands.
    // An empty text takes that way too and becomes the marker alone.
    bool hex = length != 0 && length % 2 == 0;
    for (size_t i = 0; i < length && hex; ++i)
        hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
    // "ab12" becomes the three bytes 01 ab 12, while "AB12" is kept as a 0 and its four
    // characters. The marker keeps a packed key from equalling an unpacked one with the same
    // bytes.
    out.assign(1, hex ? '\1' : '\0');
    if (!hex) {
        out.append(text, length);
        return;
    }
    auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i < length; i += 2)
        out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
}

std::string SourceRepodata::checksumHex(const Checksum& sum) const
{
    uint32_t length;
    const char* key = keyOf(sum, length);
    // The inverse of checksumKey(): behind a 0 stands the text itself, otherwise each byte is
    // spelled out as two digits. Counting starts at 1 to pass over the marker.
    if (key[0] == '\0')
        return std::string(key + 1, length - 1);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 1; i < length; ++i) {
        unsigned char byte = static_cast<unsigned char>(key[i]);
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// An open-addressing table of checksum indexes by their key, made once for
// the file list: a later package of the same checksum takes the earlier's
// place, as in the primary list's order.
void SourceRepodata::indexChecksums()
{
    // The size is a power of two, so a mask can replace the division, and at least twice the
    // number of checksums. 100 of them get 256 slots, as 128 is less than 200. Thus there is
    // always a free slot to end a search.
    size_t slots = 16;
    while (slots < 2 * checksums.size())
        slots *= 2;
    checksumIndex.assign(slots, UINT32_MAX);
    for (uint32_t i = 0; i < checksums.size(); ++i) {
        uint32_t length;
        const char* key = keyOf(checksums[i], length);
        // A taken slot with another key sends the search to the next one, round the end of the
        // table. UINT32_MAX marks a free slot.
        size_t at = StringPool::hash(key, length) & (slots - 1);
        for (; checksumIndex[at] != UINT32_MAX; at = (at + 1) & (slots - 1)) {
            uint32_t otherLength;
            const char* other = keyOf(checksums[checksumIndex[at]], otherLength);
            if (otherLength == length && std::memcmp(other, key, length) == 0)
                break;
        }
        // Reached with a free slot or with that of an equal key; in the second case the later
        // package replaces the earlier.
        checksumIndex[at] = i;
    }
}

const Package* SourceRepodata::findByChecksum(const char* hex)
{
    // Without a table there is no mask to compute and no slot to look at, so nothing is found.
    if (checksumIndex.empty())
        return nullptr;
    checksumKey(hex, key);
    size_t mask = checksumIndex.size() - 1;
    for (size_t at = StringPool::hash(key.data(), key.size()) & mask; checksumIndex[at] != UINT32_MAX;
         at = (at + 1) & mask) {
        // Follows the same path from slot to slot as indexChecksums(), so it meets a stored key
        // before a free slot.
        const Checksum& sum = checksums[checksumIndex[at]];
        uint32_t length;
        const char* known = keyOf(sum, length);
        if (length == key.size() && std::memcmp(known, key.data(), key.size()) == 0)
            return sum.package;
    }
    return nullptr;
}

void SourceRepodata::readFull()
{
    std::string path = fetchList(filelistsHref);
    // The index is built from the records readBrief() left, and it must stand before the first
    // package element is looked up.
    indexChecksums();
    try {
        XmlElementStream list(path, isGzipName(path));
        list.readRoot("filelists");
        XmlFlatTree tree;
        // File names are kept as they stand: condensing would change paths.
        while (list.advance()) {
            // The flag asks for white space to be kept, as the TinyXML way does below, so both
            // give the same file names.
            if (tree.parse(list.text(), true)) {
                if (std::strcmp(tree.root()->name, "package") != 0)
                    continue;
                try {
                    readFilelistPackage(FlatView(tree), tree.root());
                    continue;
                } catch (FlatRefused&) {
                }
            }
            const TiXmlElement* package = childElement(list, true, path);
            if (std::strcmp(package->Value(), "package") != 0)
                continue;
            try {
                readFilelistPackage(TinyXmlView(), package);
            } catch (tinybind::err& e) {
                logXmlError(path, tinybind::positionText(package), e);
                throw;
            }
        }
    } catch (tinybind::parse_err& e) {
        logXmlError(path, " (line " + std::to_string(e.row) + " column " + std::to_string(e.col) + ")", e);
        throw;
    } catch (DecompressError& e) {
        e.classify(1, 1, 1, 2) << formatText("err_ungzip_repodata_filelist", {path});
        throw;
    }
    // Only the file list looks packages up by checksum.
    std::vector<uint32_t>().swap(checksumIndex);
}

template <class View>
void SourceRepodata::readFilelistPackage(const View& view, typename View::Node element)
{
    const char* pkgid = view.attribute(element, "pkgid");
    const char* name = view.attribute(element, "name");
    // The records hold pointers to const, but the files are to be added to the package, hence the
    // cast.
    Package* package = const_cast<Package*>(findByChecksum(pkgid));
    if (!package)
        throw error(1, 1, 1, 2) << formatText("err_repodata_sync", {primaryHref, filelistsHref});
    if (package->getSource() != this)
        throw error(3, 1, 1, 2) << "pkgid " << pkgid << " comes not from this source!"
                                << " (this " << static_cast<const void*>(this) << " pkgfromsource "
                                << static_cast<const void*>(package->getSource());
    // The names are compared as interned pointers. A match by checksum with a different name means
    // the two lists do not belong together.
    if (StringPool::intern(name) != package->getName())
        throw error(1, 1, 1, 2) << formatText("err_repodata_sync2", {primaryHref, filelistsHref});
    // Every file is checked before the first is added: a refused element
    // is read again from its start.
    for (typename View::Node file = view.firstChild(element, "file"); file; file = view.nextSibling(file, "file"))
        view.text(file, false);
    for (typename View::Node file = view.firstChild(element, "file"); file; file = view.nextSibling(file, "file")) {
        const char* type = view.attribute(file, "type");
        // A missing type reads as an empty text and gets mode 0, like any other type than the two
        // named here.
        int32_t mode = !std::strcmp(type, "dir") ? 16384 : !std::strcmp(type, "ghost") ? 40960 : 0;
        const char* text = view.text(file, false);
        package->addProvide(newBareDependency<DependencyFile>(text, std::strlen(text), mode, std::string(), package));
    }
}

void SourceRepodata::verify(const Package* package, const std::string& path) const
{
    // Looked up for the few packages a run installs: ordered by package on
    // the first.
    if (packageOrder.size() != checksums.size()) {
        // Positions are sorted and not the records, which have to stay in the list's order because
        // other indexes refer to them.
        packageOrder.resize(checksums.size());
        for (uint32_t i = 0; i < checksums.size(); ++i)
            packageOrder[i] = i;
        std::sort(packageOrder.begin(), packageOrder.end(), [this](uint32_t a, uint32_t b) {
            // std::less orders pointers to unrelated objects consistently, which a bare "<" does
            // not promise.
            return std::less<const Package*>()(checksums[a].package, checksums[b].package);
        });
    }
    auto it = std::lower_bound(packageOrder.begin(), packageOrder.end(), package, [this](uint32_t i, const Package* p) {
        return std::less<const Package*>()(checksums[i].package, p);
    });
    // lower_bound() gives the first place not before the package, which may belong to another one.
    // A package without a record is left without comparison.
    if (it == packageOrder.end() || checksums[*it].package != package)
        return;
    const Checksum& sum = checksums[*it];
    std::string hex = checksumHex(sum);
    const char* type = checksumTypes[sum.type];
    std::string digest = fileDigest(path, type);
    // An empty digest is fileDigest()'s sign for a type OpenSSL does not know; a file that cannot
    // be read has thrown already.
    if (digest.empty())
        throw error(1, 1, 1, 2) << formatText("err_repodata_checksum_type",
                                              {maskUrlPassword(fetcher.urls.front()), package->getFileName(), type});
    // The recorded text is lowered because a checksum written in capitals was kept in that form,
    // while the computed digest is in lower case.
    if (digest == lowered(hex))
        return;
    Log::stream(2, true) << "Checksum mismatch of " << path << ": " << type << " " << digest
                         << ", expected " << hex;
    // A copy in the target directory is ours to remove; a file of a local
    // repository is left where it lies.
    if (path.compare(0, fetcher.target_dir.size(), fetcher.target_dir) == 0)
        fileops::remove(path);
    throw error(1, 1, 1, 2) << formatText("err_repodata_checksum",
                                          {package->getFileName(), maskUrlPassword(fetcher.urls.front())});
}

void SourceRepodata::download(const Package* package)
{
    Log::stream(3, true) << "SourceRepodata: download " << package->getFileName();
    std::string local = fetcher.getFile(package->getFileName(), std::string(), SourceFile::package);
    // The package takes the local path after the check has passed. If verify() throws, it keeps
    // its name in the repository, which the error messages also use.
    verify(package, local);
    package->fileName = local;
}

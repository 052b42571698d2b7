/*
 * Builds packages from catalog XML or from a name, version and file name, and keeps their
 * dependency lists, file facts and properties. createFromXml and createPackageObject choose the
 * concrete class and hand the finished object to the caller. Names and arches are interned texts,
 * while properties, actions, the XML element and the self provide sit in an extras block made on
 * demand. A file name that follows from name, version and arch is kept only as a form and a
 * prefix, so the order in which arch and file name are set decides how it is stored.
 */
#include "messages/Text.h"
#include "packages/Package.h"

#include <tinyxml.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "fetch/tinybind.h"
#include "common/Log.h"
#include "common/StringPool.h"
#include "common/checked_pointer.h"
#include "common/error.h"
#include "common/fileops.h"
#include "common/StringUtils.h"
#include "common/md5rep.h"
#include "messages/Messages.h"
#include "packages/DebPackage.h"
#include "packages/DebVersion.h"
#include "packages/DependencyLogical.h"
#include "packages/ExtCatalogPackage.h"
#include "packages/ObjectPool.h"
#include "packages/RPMPackage.h"
#include "packages/Version.h"

namespace {

// The interned empty text, looked up once: constructors need it for every
// dependency and package.
const char* emptyName()
{
    static const char* const empty = StringPool::intern("");
    return empty;
}

// An index past the end gives an empty pointer rather than an error, and the four index getters
// below pass that on.
dependency_ptr entryAt(const dependencies_t& list, size_t index)
{
    return index < list.size() ? list[index] : dependency_ptr();
}

error badPackageTag()
{
    return error(1, 1, 1, 3) << Messages().getMessage("err_bad_pkgtag");
}

// Only a missing attribute is an error; one that is present but empty passes. The text belongs to
// the element and is valid only as long as the element keeps it.
const char* requiredAttribute(const TiXmlElement* element, const char* attribute)
{
    const char* value = element->Attribute(attribute);
    if (!value) {
        Log::stream(1, true) << "No '" << attribute << "' attribute for tag 'package'";
        throw badPackageTag();
    }
    return value;
}

// A list's packages share two or three arches: the last two met are kept,
// each thread its own, so that most packages take no lookup of theirs.
const char* internArch(const char* text)
{
    thread_local const char* recent[2] = {nullptr, nullptr};
    for (const char* known : recent)
        if (known && std::strcmp(known, text) == 0)
            return known;
    const char* interned = StringPool::intern(text);
    // The newer entry moves back and the older drops out: after x86_64, noarch and i586 the pair
    // is i586, noarch. A hit does not reorder the pair, so entries leave by age, not by last use.
    recent[1] = recent[0];
    recent[0] = interned;
    return interned;
}

uint64_t nextSerial()
{
    // Atomic, so that packages made on different threads get different numbers. The first is 1,
    // which leaves 0 unused.
    static std::atomic<uint64_t> counter(0);
    return ++counter;
}

} // namespace

// A repository keeps tens of thousands of packages, so each byte here counts
// many times over.
static_assert(sizeof(void*) != 8 || sizeof(Package) <= 136, "Package outgrew its pool block");

// Takes over version_, which the destructor deletes. Null is accepted: the file name and printing
// code tests for it.
Package::Package(const std::string& name_, Version* version_)
    : name(StringPool::intern(name_.c_str())),
      version(version_),
      arch(emptyName()),
      type(PLAIN),
      fileNameForm(FILE_NAME_STORED),
      buildTime(0),
      md5(),
      installTime(0),
      size(0),
      source(nullptr),
      serial(nextSerial())
{
}

Package::Package(const std::string& name_, const std::string& versionText)
    : Package(name_, new Version(versionText))
{
}

Package::~Package()
{
    delete version;
}

void* Package::operator new(size_t size)
{
    static_assert(alignof(Package) <= ObjectPool::ALIGNMENT, "packages must fit the pool's alignment");
    return ObjectPool::take(size);
}

// The destructor is virtual, so size is that of the object's own class and equals what operator
// new was given. ObjectPool::give finds the free list by it, and a different size would put the
// block among blocks of another length.
void Package::operator delete(void* p, size_t size) noexcept
{
    ObjectPool::give(p, size);
}

Version* Package::getVersion() const
{
    return &*checked_pointer<Version>(version);
}

// The wanted dependency does the matching and the provide is its argument; the first match ends
// the search.
bool Package::providesDependency(const Dependency* dependency) const
{
    for (const dependency_ptr& provide : provides)
        if (dependency->matches(provide.get()))
            return true;
    return false;
}

// The base class has no package format to read, so this only throws.
void Package::readDetails()
{
    throw error(0, 1, 1, 3) << Messages().getMessage("err_basepkg_noread");
}

namespace {

// A path names a file dependency, anything else a logical one.
dependency_ptr dependencyFrom(const std::string& text, Package* owner, bool withResolvers)
{
    if (!text.empty() && text[0] == '/')
        return newDependencyOf<DependencyFile>(withResolvers, text, 0, "", owner);
    // An empty text would end here as a logical dependency with no name; the add methods below
    // drop empty texts before they get this far.
    return newDependencyOf<DependencyLogical>(withResolvers, text, owner);
}

dependency_ptr dependencyFrom(const char* text, size_t length, Package* owner, bool withResolvers,
                              const uint32_t* textHash)
{
    // Static, so that a path dependency builds no empty string at each call. textHash serves the
    // logical branch only and may be null.
    static const std::string none;
    if (length != 0 && text[0] == '/')
        return newDependencyOf<DependencyFile>(withResolvers, text, length, 0, none, owner);
    return newDependencyOf<DependencyLogical>(withResolvers, text, length, owner, textHash);
}

} // namespace

// With room for resolvers, which requiresPackage later reads through getResolver. The owner is
// this package, so the dependency must not be used to reach it after the package is gone.
dependency_ptr Package::makeDependency(const std::string& text)
{
    return dependencyFrom(text, this, true);
}

dependency_ptr Package::makeDependency(const char* text, size_t length, const uint32_t* textHash)
{
    return dependencyFrom(text, length, this, true, textHash);
}

// Without a resolver list, which saves memory. Provides, conflicts and obsoletes added as text are
// made this way.
dependency_ptr Package::makeBareDependency(const std::string& text)
{
    return dependencyFrom(text, this, false);
}

dependency_ptr Package::makeBareDependency(const char* text, size_t length, const uint32_t* textHash)
{
    return dependencyFrom(text, length, this, false, textHash);
}

namespace {

// A view that owns nothing: the text behind it must outlive the match.
struct Piece {
    const char* text;
    size_t length;
};

// Whether text ends with the pieces one after another; where they begin.
// The last pieces differ first between the forms, so they are tried first.
bool endsWithPieces(const std::string& text, std::initializer_list<Piece> pieces, size_t& begin)
{
    // Counts down from the end. For "/pool/foo-1.2-3.x86_64.rpm" it starts at 26 and goes to 22
    // after ".rpm", 16 after the arch, 15, 14, 13, 10 and 9, and 6 after "foo", so begin becomes 6
    // and the prefix is "/pool/".
    size_t end = text.size();
    for (auto piece = pieces.end(); piece != pieces.begin();) {
        --piece;
        // Tested before the subtraction, since end is unsigned and would wrap around.
        if (piece->length > end)
            return false;
        end -= piece->length;
        // Half the pieces are a separator: one byte takes no call of memcmp.
        if (piece->length == 1 ? text[end] != piece->text[0]
                               : std::memcmp(text.data() + end, piece->text, piece->length) != 0)
            return false;
    }
    // Written only on a full match; a failed one leaves the caller's value alone.
    begin = end;
    return true;
}

Piece pieceOf(const char* text)
{
    return Piece{text, std::strlen(text)};
}

Piece pieceOf(const PooledText& text)
{
    return Piece{text.c_str(), text.size()};
}

} // namespace

// Each package of a long list comes through here: the forms of the arch
// are matched piece by piece rather than made as texts. The pieces must
// stay those that fileNameByForm joins, which makes the name back.
void Package::setFileName(const std::string& fileName_)
{
    size_t begin = 0;
    // begin is captured by reference, so the lambda splits off the prefix at the offset left by
    // the match that has just succeeded.
    auto matched = [&](FileNameForm form) {
        // An empty fileName together with a form other than FILE_NAME_STORED tells storedFileName
        // to build the name.
        fileName.clear();
        // A name without a directory, as the package cache gives it, needs
        // no lookup for its prefix.
        if (begin != 0)
            fileNamePrefix.assign(fileName_.data(), begin);
        else
            fileNamePrefix.clear();
        fileNameForm = form;
    };
    // The same conditions as in fileNameByForm: a form accepted here without them would later give
    // back an empty name.
    if (version && name && *name && arch && *arch && !version->version.empty()) {
        const Piece ownName = pieceOf(name);
        const Piece upstream = pieceOf(version->version);
        const Piece archName = pieceOf(arch);
        const bool released = !version->release.empty();
        // Without a release, dash and release have length 0, which endsWithPieces counts as
        // matched. One list of pieces thus covers both "foo-1.2.noarch.rpm" and
        // "foo-1.2-3.noarch.rpm".
        const Piece dash{"-", released ? 1u : 0u};
        const Piece release = released ? pieceOf(version->release) : Piece{"", 0};
        if (endsWithPieces(fileName_, {ownName, {"-", 1}, upstream, dash, release, {".", 1}, archName, {".rpm", 4}},
                           begin))
            return matched(FILE_NAME_RPM_ARCH);
        if (endsWithPieces(fileName_, {ownName, {"_", 1}, upstream, dash, release, {"_", 1}, archName, {".deb", 4}},
                           begin))
            return matched(FILE_NAME_DEB_ARCH);
    }
    // A cheap test first, as the next form needs its text built. The offset it leaves in begin is
    // replaced when the whole name matches.
    if (endsWithPieces(fileName_, {{".rpm", 4}}, begin)) {
        std::string made = fileNameByForm(FILE_NAME_VERSION);
        if (!made.empty() && endsWithPieces(fileName_, {Piece{made.data(), made.size()}}, begin))
            return matched(FILE_NAME_VERSION);
    }
    // No form gives this name back exactly, so the full text is kept. An empty name ends here too
    // and stays empty.
    fileName = fileName_;
    fileNameForm = FILE_NAME_STORED;
}

// Without the prefix; empty where the form does not apply.
std::string Package::fileNameByForm(FileNameForm form) const
{
    std::string made;
    if (!version || !name || !*name)
        return made;
    made = name;
    made += '-';
    if (form == FILE_NAME_VERSION) {
        // This form takes the version's whole text from toString, while the arch forms join its
        // version and release fields themselves.
        made += version->toString();
        made += ".rpm";
        return made;
    }
    // With name foo, version 1.2, release 3 and arch amd64 the two arch forms give
    // "foo_1.2-3_amd64.deb" and "foo-1.2-3.amd64.rpm". Any other form, FILE_NAME_STORED included,
    // gives an empty text.
    const bool deb = form == FILE_NAME_DEB_ARCH;
    if ((!deb && form != FILE_NAME_RPM_ARCH) || !arch || !*arch || version->version.empty())
        return std::string();
    // Replaces the dash appended after the name above.
    if (deb)
        made.back() = '_';
    made += version->version.str();
    if (!version->release.empty()) {
        made += '-';
        made += version->release.str();
    }
    made += deb ? '_' : '.';
    made += arch;
    made += deb ? ".deb" : ".rpm";
    return made;
}

// Made anew at every call: a const getter interns nothing, as its caller
// may hold the log, and interning takes the name pool's lock.
std::string Package::storedFileName() const
{
    // A text in fileName wins over the form. setArch relies on this: it writes the built name
    // there and leaves the form as it is.
    if (fileNameForm != FILE_NAME_STORED && fileName.empty())
        return fileNamePrefix.str() + fileNameByForm(fileNameForm);
    return fileName.str();
}

void Package::setArch(const std::string& arch_)
{
    // A name made by rule keeps the arch it was read with.
    if (fileNameForm != FILE_NAME_STORED && fileName.empty())
        fileName = storedFileName();
    // An empty text becomes "noarch", so the arch is never empty after this call.
    arch = internArch(arch_.empty() ? "noarch" : arch_.c_str());
}

void Package::setType(type_t type_)
{
    type = type_;
}

void Package::setBuildTime(uint32_t time)
{
    buildTime = time;
}

// Package descriptions leave a number they do not know empty: that is 0,
// anything else must be a strict decimal.
void Package::setBuildTimeText(const std::string& text)
{
    buildTime = text.empty() ? 0 : static_cast<uint32_t>(parseNumber(text));
}

void Package::setSizeText(const std::string& text)
{
    size = text.empty() ? 0 : static_cast<int32_t>(parseNumber(text));
}

PackageDigest::~PackageDigest()
{
    // The size must be the one taken in operator=.
    if (digest)
        ObjectPool::give(digest, sizeof(md5rep_t));
}

// A zero value takes no block as long as there is none. Once there is one, it is reused for each
// later value, zero included, and kept until the destructor.
PackageDigest& PackageDigest::operator=(const md5rep_t& value)
{
    if (digest)
        *digest = value;
    else if (!value.isZero())
        digest = ::new (ObjectPool::take(sizeof(md5rep_t))) md5rep_t(value);
    return *this;
}

const PackageDigest::md5rep_t& PackageDigest::zero() noexcept
{
    static const md5rep_t none = {};
    return none;
}

// Null is passed on as an empty text. An error from fromHex goes through to the caller;
// createFromXml gives it another class there.
void Package::setMd5FromHex(const char* text)
{
    md5 = DependencyFile::md5rep_t::fromHex(text ? text : "", text ? std::strlen(text) : 0);
}

void Package::setXmlNode(TiXmlElement* node)
{
    // Setting null on a package without extras makes none. A node held before is overwritten, not
    // deleted, so whoever owns it has to free it.
    if (node || extras)
        getExtras().xmlNode = node;
}

TiXmlElement* Package::getXmlNode() const
{
    return &*checked_pointer<TiXmlElement>(storedXmlNode());
}

void Package::addRequire(const std::string& text)
{
    // The rpmlib(...) names stand for features of rpm itself, which no ordinary package provides,
    // so keeping them would leave requirements that nothing resolves.
    if (text.empty() || isRpmlibName(text.c_str()))
        return;
    requires.push_back(makeDependency(text));
}

void Package::addProvide(const std::string& text)
{
    if (text.empty())
        return;
    provides.push_back(makeBareDependency(text));
}

// Keeps the given dependency with the owner it has, where the text overload makes a new one owned
// by this package.
void Package::addProvide(const dependency_ptr& dependency)
{
    provides.push_back(dependency);
}

void Package::addConflict(const std::string& text)
{
    if (text.empty())
        return;
    conflicts.push_back(makeBareDependency(text));
}

void Package::addObsolete(const std::string& text)
{
    if (text.empty())
        return;
    obsoletes.push_back(makeBareDependency(text));
}

dependency_ptr Package::getRequire(size_t index) const
{
    return entryAt(requires, index);
}

dependency_ptr Package::getProvide(size_t index) const
{
    return entryAt(provides, index);
}

dependency_ptr Package::getConflict(size_t index) const
{
    return entryAt(conflicts, index);
}

dependency_ptr Package::getObsolete(size_t index) const
{
    return entryAt(obsoletes, index);
}

void Package::removeRequire(size_t index)
{
    // Later entries move down by one, so a loop that removes while counting up must stay at the
    // same index after a removal.
    if (index < requires.size())
        requires.erase(requires.begin() + static_cast<std::ptrdiff_t>(index));
}

void Package::clearDependencies()
{
    requires.clear();
    provides.clear();
    conflicts.clear();
    obsoletes.clear();
}

void Package::copyDependenciesFrom(const Package& other)
{
    // Without this test, copying from itself would clear the lists before reading them.
    if (&other == this)
        return;
    clearDependencies();
    requires = other.requires;
    provides = other.provides;
    conflicts = other.conflicts;
    obsoletes = other.obsoletes;
}

// Looks only at resolvers already recorded and matches nothing anew, so it is false until the
// requirements have been resolved. Packages are compared by address: an equal package in another
// object does not count.
bool Package::requiresPackage(const Package* other) const
{
    for (const dependency_ptr& require : requires)
        for (size_t i = 0;; ++i) {
            dependency_ptr resolver = require->getResolver(i);
            if (!resolver)
                break;
            if (resolver->owner == other)
                return true;
        }
    return false;
}

// Made at the first call and then kept, so a const call may write to the object. Later calls give
// the same dependency, the one parseRequires also puts into provides.
const dependency_ptr& Package::getSelfProvide() const
{
    Extras& kept = const_cast<Package*>(this)->getExtras();
    if (!kept.selfProvide) {
        // Made of the name and version themselves: read back from the text
        // "name = version", a version such as "= -" is a relation and no
        // version, and the package would not provide itself.
        const Version& own = *getVersion();
        std::string versionText = own.toString();
        kept.selfProvide = newDependencyOf<DependencyLogical>(
            true, name, std::strlen(name), versionText.data(), versionText.size(),
            StringPool::hash(versionText.data(), versionText.size()), own, const_cast<Package*>(this));
    }
    return kept.selfProvide;
}

bool Package::isKernel() const
{
    // Kept until the process ends.
    static const dependency_ptr* const kernel = new dependency_ptr(newBareDependency<DependencyLogical>("kernel", nullptr));
    // Asks whether the package satisfies a dependency on "kernel" instead of comparing names. That
    // dependency belongs to no package, hence its null owner.
    return (*kernel)->isSatisfiedBy(this);
}

Package::Extras& Package::getExtras()
{
    if (!extras)
        extras.reset(new Extras());
    return *extras;
}

// On a non-const package this overload is chosen even for reading, and makes the extras if there
// are none.
std::map<std::string, std::string>& Package::getProperties()
{
    return getExtras().properties;
}

const std::map<std::string, std::string>& Package::getProperties() const
{
    // One shared empty map stands in for missing extras, so that reading allocates nothing.
    static const std::map<std::string, std::string> none;
    return extras ? extras->properties : none;
}

std::list<ActionsSequence*>& Package::getActions()
{
    return getExtras().actions;
}

const std::list<ActionsSequence*>& Package::getActions() const
{
    static const std::list<ActionsSequence*> none;
    return extras ? extras->actions : none;
}

void Package::setProperty(const std::string& key, const std::string& value)
{
    getExtras().properties[key] = value;
}

// A key that is not set and one set to an empty value give the same result.
std::string Package::getProperty(const std::string& key) const
{
    const std::map<std::string, std::string>& properties = getProperties();
    auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

std::string Package::evaluateString(const std::string& input) const
{
    return substitute(input, false);
}

// Only the inserted values are quoted; the text around them is left to the shell as written.
std::string Package::evaluateShellWords(const std::string& input) const
{
    return substitute(input, true);
}

std::string Package::substitute(const std::string& input, bool quote) const
{
    std::string text = input;
    size_t from = 0;
    for (;;) {
        size_t open = text.find('[', from);
        if (open == std::string::npos)
            break;
        // A bracket that is never closed ends the work, and the rest of the text stays as it is.
        size_t close = text.find(']', open + 1);
        if (close == std::string::npos)
            break;
        std::string key = text.substr(open + 1, close - open - 1);
        const std::map<std::string, std::string>& properties = getProperties();
        auto it = properties.find(key);
        if (it == properties.end()) {
            Log::stream(3, true) << "debug: Package::evaluateString: undefined property " << key
                                 << " in expression " << text;
            // The undefined placeholder stays in the text. The search goes on from its closing
            // bracket, so a "[" within the skipped key is not tried again.
            from = close;
            continue;
        }
        const std::string value = quote ? shellQuote(it->second) : it->second;
        text.replace(open, close - open + 1, value);
        // Continues behind the inserted value, so brackets within a value are not expanded and a
        // value naming itself cannot loop. With DIR set to "/opt", "a [DIR]/x" has open 2 and
        // close 6, becomes "a /opt/x", and the search resumes at 6.
        from = open + value.size();
    }
    return text;
}

std::string Package::getExtCode() const
{
    return getProperty("EXT_CODE");
}

// Stored as an ordinary property, so "[EXT_CODE]" in a text given to evaluateString is replaced
// too. The same goes for the display name and download URL below.
void Package::setExtCode(const std::string& code)
{
    setProperty("EXT_CODE", code);
}

void Package::setExtDisplayName(const std::string& displayName)
{
    setProperty("EXT_DISPLAY_NAME", displayName);
}

std::string Package::getExtDownloadUrl() const
{
    return getProperty("EXT_DOWNLOAD_URL");
}

void Package::setExtDownloadUrl(const std::string& url)
{
    setProperty("EXT_DOWNLOAD_URL", url);
}

void Package::addAction(ActionsSequence* sequence)
{
    getExtras().actions.push_back(sequence);
}

// Never empty: without a stored name it makes one of name and version, with no extension. Code
// that must know whether there is a file asks storedFileName instead, as parseRequires does.
std::string Package::getFileName() const
{
    std::string stored = storedFileName();
    if (!stored.empty())
        return stored;
    std::string made = name;
    if (version)
        made += "-" + version->getVersionString();
    else
        made += "-(no version)";
    return made;
}

Package* Package::createFromXml(const TiXmlElement* element, type_t type_)
{
    std::string pkgName = requiredAttribute(element, "name");
    std::string file = requiredAttribute(element, "file");
    std::string versionText = requiredAttribute(element, "version");
    std::string release = requiredAttribute(element, "release");
    // Version "1.2" and release "3" become "1.2-3"; an empty release leaves no dash at the end.
    if (!release.empty())
        versionText += "-" + release;

    // Owns the package until release() hands it to the caller, so that a missing attribute or
    // malformed number further down frees it. Outside the extension catalog an empty file name
    // also throws, as createPackageObject then finds no known suffix.
    std::unique_ptr<Package> package;
    if (type_ == EXTCATALOG) {
        ExtCatalogPackage* ext = new ExtCatalogPackage(pkgName, versionText);
        package.reset(ext);
        // A clone, because ExtCatalogPackage deletes its element while the caller's document keeps
        // the original. It must be set before parseRequires, which throws without one.
        ext->setXmlNode(element->Clone()->ToElement());
        ext->parseRequires();
    } else {
        package.reset(createPackageObject(pkgName, versionText, file));
    }

    package->setArch(requiredAttribute(element, "arch"));
    // Digest, build time and size describe the file, so without one their attributes are not even
    // required.
    if (!file.empty()) {
        std::string md5Text = requiredAttribute(element, "md5");
        std::string buildTimeText = requiredAttribute(element, "buildtime");
        std::string sizeText = requiredAttribute(element, "size");
        try {
            package->setMd5FromHex(md5Text.c_str());
        } catch (error& e) {
            // The digest is the file's data: a malformed one is the source's error.
            e.e_class = ERR_REPOSITORY;
            e.supp = 3;
            throw;
        }
        package->setBuildTimeText(buildTimeText);
        package->setSizeText(sizeText);
    }
    package->setType(type_);
    return package.release();
}

// Appends to the lists without clearing them, so a second call would double the entries. Child
// elements with other tags are ignored.
void Package::parseRequires()
{
    TiXmlElement* xmlNode = storedXmlNode();
    if (!xmlNode)
        throw internalError("Package.cpp", 572);
    Log::stream(3, true) << "debug: Package::parseRequires " << name << " filename " << storedFileName();
    bool hasActions = false;
    for (TiXmlElement* child = xmlNode->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        const std::string tag = child->Value();
        if (tag == "requires")
            addRequire(tinybind::getText(child, false));
        else if (tag == "provides")
            addProvide(tinybind::getText(child, false));
        else if (tag == "conflicts")
            addConflict(tinybind::getText(child, false));
        else if (tag == "obsoletes")
            addObsolete(tinybind::getText(child, false));
        else if (tag == "actions")
            hasActions = true;
    }
    // A package with neither a file nor actions gets no provide of itself. The actions are only
    // noticed here, not read.
    if (!storedFileName().empty() || hasActions) {
        const dependency_ptr& self = getSelfProvide();
        provides.push_back(self);
        Log::stream(3, true) << "debug: Package " << name << "::parseRequires: add self provides "
                             << static_cast<const void*>(self.get()) << ' ' << *self;
    }
}

void Package::readFileFacts()
{
    const std::string fileName = storedFileName();
    // The file's last write time serves as the installation time.
    installTime = static_cast<int32_t>(fileops::last_write_time(fileName));
    // An empty digest is how a file that cannot be read shows itself here. The time is already set
    // by then, and the digest is set before the size check, so a throw can leave the facts partly
    // updated.
    std::string digest = md5FileHex(fileName);
    if (digest.empty())
        throw error(3, 1, 1, 3) << formatMessage("Unable to get MD5 checksum of %s file.", {fileName});
    md5 = DependencyFile::md5rep_t::fromHex(digest);
    uint64_t bytes = fileops::file_size(fileName);
    // Checked before the cast, as size is a signed 32-bit number: 2147483647 bytes pass,
    // 2147483648 throw.
    if (bytes > static_cast<uint64_t>(INT32_MAX))
        throw error(4, 1, 1, 2) << "Package file too large: " << fileName;
    size = static_cast<int32_t>(bytes);
    // A size of 0 is only logged; the package is kept.
    if (size == 0)
        Log::stream(0, true) << "ERROR: Can't get size for " << fileName;
}

// Prints for example "foo-1.2-3.x86_64". A missing version or arch is left out together with its
// separator.
std::ostream& operator<<(std::ostream& out, const Package& package)
{
    out << package.name;
    if (package.version)
        out << '-' << package.version->toString();
    if (package.arch && *package.arch)
        out << '.' << package.arch;
    return out;
}

Package* createPackageObject(const std::string& name, const std::string& versionText,
                             const std::string& fileName, const std::string& arch)
{
    Package* package;
    // The file name's suffix alone chooses the class, and the Debian branch gives its package a
    // DebVersion.
    if (endsWith(fileName, ".rpm"))
        package = new RPMPackage(name, versionText);
    else if (endsWith(fileName, ".deb"))
        package = new DebPackage(name, new DebVersion(versionText.c_str()));
    else
        throw error() << "Unable to create package object from file " << fileName;
    // The arch goes first: setFileName can recognise "foo-1.2-3.x86_64.rpm" by its parts only once
    // the arch is known, and would otherwise store the whole text.
    if (!arch.empty())
        package->setArch(arch);
    package->setFileName(fileName);
    return package;
}

// Compares versions only, whatever the packages' names, so the list should hold candidates for the
// same package. An empty list, or one of nulls alone, gives null.
const Package* newestPackage(const cpkgs_t& packages)
{
    const Package* best = nullptr;
    for (const Package* candidate : packages) {
        if (!candidate)
            continue;
        // Strictly greater, so that the first of several equal versions stays the result.
        if (!best || candidate->getVersion()->compare(*best->getVersion()) > 0)
            best = candidate;
    }
    return best;
}

/*
 * Reads the facts of a package from the header of its RPM file through librpm and stores them in
 * the Package base. The constructor makes sure that the RPM configuration is loaded, which
 * readDetails relies on. readDetails replaces name, version, architecture and build time, then
 * appends requires, provides, files, conflicts and obsoletes. Tag values come through TagData,
 * which turns a missing value into an exception.
 */
#include "messages/Text.h"
#include "packages/RPMPackage.h"

#include <rpm/header.h>
#include <rpm/rpmds.h>
#include <rpm/rpmfi.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmlog.h>
#include <rpm/rpmtd.h>
#include <rpm/rpmts.h>

#include <string>

#include "common/Log.h"
#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/Version.h"

namespace {

// Set only after a successful read, so a construction that failed leaves it false and the next one
// tries again.
bool configRead = false;

error headerValueMissing(const char* what)
{
    return error(3, 1, 1, 2) << what;
}

// The containers, header and transaction set are released on every way out.
class TagData {
public:
    TagData(Header h, rpmTagVal tag) : td(rpmtdNew())
    {
        present = headerGet(h, tag, td, HEADERGET_DEFAULT) != 0;
    }
    ~TagData() { rpmtdFree(td); }
    TagData(const TagData&) = delete;
    TagData& operator=(const TagData&) = delete;

    bool isPresent() const { return present; }
    // An absent tag counts as zero entries, so a loop over an optional list does nothing.
    size_t count() const { return present ? rpmtdCount(td) : 0; }

    // Throws for an absent tag, an index past the end and a value that is not a string, so
    // optional tags have to be tested with isPresent or count first. The result is a copy, which
    // lets callers read from a temporary TagData.
    std::string string(size_t index)
    {
        const char* s = nullptr;
        if (present && rpmtdSetIndex(td, static_cast<int>(index)) >= 0)
            s = rpmtdGetString(td);
        if (!s)
            throw headerValueMissing("can't get header");
        return s;
    }

    uint32_t uint32(size_t index)
    {
        uint32_t* v = nullptr;
        // librpm gives null when the tag holds another type, so a type mismatch ends in the same
        // error as a missing value.
        if (present && rpmtdSetIndex(td, static_cast<int>(index)) >= 0)
            v = rpmtdGetUint32(td);
        if (!v)
            throw headerValueMissing("can't get uint32 header");
        return *v;
    }

    uint16_t uint16(size_t index)
    {
        uint16_t* v = nullptr;
        if (present && rpmtdSetIndex(td, static_cast<int>(index)) >= 0)
            v = rpmtdGetUint16(td);
        if (!v)
            throw headerValueMissing("can't get uint16 header");
        return *v;
    }

private:
    rpmtd td;
    bool present;
};

struct HeaderHolder {
    Header h = nullptr;
    ~HeaderHolder()
    {
        if (h)
            headerFree(h);
    }
};

struct TsHolder {
    rpmts ts = rpmtsCreate();
    ~TsHolder() { rpmtsFree(ts); }
};

typedef void (Package::*adder_t)(const std::string&);

// Texts of the form "name", or "name <relation> version", kept whole.
void addDependencies(Header h, Package& package, rpmTagVal nameTag, rpmTagVal versionTag,
                     rpmTagVal flagsTag, adder_t add)
{
    TagData names(h, nameTag);
    TagData versions(h, versionTag);
    TagData flags(h, flagsTag);
    for (size_t j = 0; j < names.count(); ++j) {
        // The three tags are parallel arrays and names sets the count. If versions or flags has
        // fewer entries, this throws rather than giving a text without its version.
        std::string version = versions.string(j);
        uint32_t sense = flags.uint32(j);
        std::string text = names.string(j);
        if (!version.empty()) {
            text += ' ';
            // The bits add up to one operator in this order: LESS with EQUAL gives "<=", GREATER
            // with EQUAL gives ">=". Name foo, version 1.2 and the latter bits become "foo >=
            // 1.2".
            if (sense & RPMSENSE_LESS)
                text += '<';
            if (sense & RPMSENSE_GREATER)
                text += '>';
            if (sense & RPMSENSE_EQUAL)
                text += '=';
            text += ' ';
            text += version;
        }
        (package.*add)(text);
    }
}

} // namespace

RPMPackage::RPMPackage(const std::string& name_, const std::string& versionText)
    : Package(name_, versionText)
{
    if (configRead)
        return;
    if (rpmReadConfigFiles(nullptr, nullptr) != 0) {
        Log::stream(1, true) << "rpmReadConfigFiles() failed.";
        throw error(4, 1, 1, 2) << Messages().getMessage("err_rpm_read_config");
    }
    configRead = true;
}

RPMPackage::~RPMPackage() {}

void RPMPackage::readDetails()
{
    const std::string fileName = storedFileName();
    error failure(4, 1, 1, 2);
    failure << formatText("err_pkgread", {fileName});

    FD_t fd = Fopen(fileName.c_str(), "r");
    // Fopen may give null or a handle in an error state. Fstrerror takes both, while only the
    // second has to be closed.
    if (!fd || Ferror(fd)) {
        failure << ": " << Fstrerror(fd);
        if (fd)
            Fclose(fd);
        throw failure;
    }
    TsHolder ts;
    HeaderHolder header;
    rpmRC rc = rpmReadPackageFile(ts.ts, fd, fileName.c_str(), &header.h);
    // The header is in memory by now, so the file is closed before the check below can throw.
    Fclose(fd);
    // An unknown signer's key (the key is not in the RPM database) does not
    // make the file unreadable.
    if ((rc != RPMRC_OK && rc != RPMRC_NOKEY) || !header.h) {
        const char* reason = rpmlogMessage();
        failure << ": " << (reason ? reason : "");
        throw failure;
    }
    Header h = header.h;

    // The required single values are all read before a member changes: if one is missing, the
    // exception leaves the package as it was.
    std::string nameText = TagData(h, RPMTAG_NAME).string(0);
    std::string versionText = TagData(h, RPMTAG_VERSION).string(0);
    std::string releaseText = TagData(h, RPMTAG_RELEASE).string(0);
    TagData epochTag(h, RPMTAG_EPOCH);
    std::string archText = TagData(h, RPMTAG_ARCH).string(0);
    uint32_t built = TagData(h, RPMTAG_BUILDTIME).uint32(0);
    // The value is dropped; the call is a check, since a header without a summary throws here.
    TagData(h, RPMTAG_SUMMARY).string(0);

    name = StringPool::intern(nameText.c_str());
    Version* made = new Version(versionText.c_str());
    // hasEpoch keeps a package without an epoch apart from one whose epoch is given as 0.
    if (epochTag.isPresent()) {
        made->epoch = epochTag.uint32(0);
        made->hasEpoch = true;
    }
    made->setRelease(releaseText.c_str());
    delete version;
    version = made;
    forgetSelfProvide();
    setArch(archText);
    buildTime = built;

    addDependencies(h, *this, RPMTAG_REQUIRENAME, RPMTAG_REQUIREVERSION, RPMTAG_REQUIREFLAGS,
                    &Package::addRequire);
    addDependencies(h, *this, RPMTAG_PROVIDENAME, RPMTAG_PROVIDEVERSION, RPMTAG_PROVIDEFLAGS,
                    static_cast<adder_t>(&Package::addProvide));

    TagData baseNames(h, RPMTAG_BASENAMES);
    TagData dirNames(h, RPMTAG_DIRNAMES);
    TagData modes(h, RPMTAG_FILEMODES);
    TagData digests(h, RPMTAG_FILEMD5S);
    TagData links(h, RPMTAG_FILELINKTOS);
    TagData dirIndexes(h, RPMTAG_DIRINDEXES);
    // Digests and directory indexes are parallel arrays with one entry for a file, so differing
    // counts mean that the loop below would pair values of different files.
    if (digests.count() != dirIndexes.count())
        throw internalError("RPMPackage.cpp", 280);
    // A path is stored in two parts: with dirNames "/usr/bin/" and "/etc/", dirIndexes 0 and 1,
    // and baseNames "ls" and "fstab", file 1 becomes "/etc/fstab".
    for (size_t i = 0; i < baseNames.count(); ++i) {
        // Paths stay whole: cut paths of different files would collide.
        std::string path = dirNames.string(dirIndexes.uint32(i)) + baseNames.string(i);
        uint16_t mode = modes.uint16(i);
        // A symbolic link is described by its target, other entries by their digest.
        std::string text = rpmfiWhatis(mode) == LINK ? links.string(i) : digests.string(i);
        provides.push_back(newBareDependency<DependencyFile>(path, mode, text, this));
    }

    addDependencies(h, *this, RPMTAG_CONFLICTNAME, RPMTAG_CONFLICTVERSION, RPMTAG_CONFLICTFLAGS,
                    &Package::addConflict);
    addDependencies(h, *this, RPMTAG_OBSOLETENAME, RPMTAG_OBSOLETEVERSION, RPMTAG_OBSOLETEFLAGS,
                    &Package::addObsolete);

    readFileFacts();
}

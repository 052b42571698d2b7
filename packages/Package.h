#ifndef PACKAGES_PACKAGE_H
#define PACKAGES_PACKAGE_H

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/StringPool.h"
#include "packages/Dependency.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyList.h"

class ActionsSequence;
class Source;
class TiXmlElement;
class Version;

class Package;
class RequirementTable;

// A list of packages that owns nothing.
typedef std::vector<const Package*> cpkgs_t;
// The name the callers know a package's dependency lists by.
typedef DependencyList dependencies_t;

// The MD5 digest of a package file, one pointer wide: most packages of a
// large list have none (all zeros), and a set digest takes a block of the
// object pool.
class PackageDigest {
public:
    typedef DependencyFile::md5rep_t md5rep_t;

    PackageDigest() noexcept : digest(nullptr) {}
    ~PackageDigest();
    PackageDigest(const PackageDigest&) = delete;
    PackageDigest& operator=(const PackageDigest&) = delete;
    PackageDigest& operator=(const md5rep_t& value);

    const md5rep_t& get() const noexcept { return digest ? *digest : zero(); }
    operator const md5rep_t&() const noexcept { return get(); }
    std::string toHex() const { return get().toHex(); }
    bool isZero() const { return get().isZero(); }
    bool operator==(const md5rep_t& other) const { return get() == other; }

private:
    static const md5rep_t& zero() noexcept;

    // A digest set again is written over its block.
    md5rep_t* digest;
};

// One operating-system package as the installer knows it.
class Package {
public:
    // Sixteen bits hold the letters and leave room for fileNameForm.
    enum type_t : int16_t {
        PLAIN = 'n',
        INSTALLED = 's',
        OFFERED = 'u',
        BUILD = 'b',
        THIRDPARTY = 't',
        DUMMY = 'd',
        EXTCATALOG = 'e',
        DROPPED = 'z'
    };

    // A test on one package, for the repository lookups; the base admits
    // every package.
    class Predicate {
    public:
        virtual ~Predicate() {}
        virtual bool operator()(const Package*) const { return true; }
    };

private:
    // The usual file names follow from name, version and arch: a large
    // repository would otherwise keep tens of thousands of unique texts.
    enum FileNameForm : uint8_t {
        FILE_NAME_STORED,
        FILE_NAME_VERSION,   // prefix name-[epoch:]version[-release].rpm
        FILE_NAME_RPM_ARCH,  // prefix name-version[-release].arch.rpm
        FILE_NAME_DEB_ARCH   // prefix name_version[-release]_arch.deb
    };

public:
    const char* name; // interned
    Version* version; // owned
    const char* arch; // interned
    type_t type;

private:
    // Here and not with the other private members: it fills bytes that
    // would be padding before buildTime.
    FileNameForm fileNameForm;

public:
    uint32_t buildTime;
    PackageDigest md5;
    mutable PooledText fileName;

private:
    // With a form other than STORED; beside fileName, which it fills to
    // eight bytes.
    PooledText fileNamePrefix;

public:
    int32_t installTime;
    int32_t size;
    dependencies_t requires;
    dependencies_t provides;
    dependencies_t conflicts;
    dependencies_t obsoletes;
    Source* source;
    // Rises with every package made in the process: sets of packages kept
    // in this order come out the same on every run.
    const uint64_t serial;

    Package(const std::string& name, Version* version);
    Package(const std::string& name, const std::string& versionText);
    virtual ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    // Repositories hold tens of thousands of packages: they come from the
    // object pool.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    virtual Version* getVersion() const;
    virtual bool providesDependency(const Dependency* dependency) const;
    virtual void readDetails();
    virtual dependency_ptr makeDependency(const std::string& text);
    // The same for the length bytes at text, which hold no NUL; with the
    // text's StringPool::hash where it is taken already.
    dependency_ptr makeDependency(const char* text, size_t length, const uint32_t* textHash = nullptr);
    // The same without a resolver list: provides, conflicts and obsoletes,
    // which the repository matches against provides but never resolves.
    dependency_ptr makeBareDependency(const std::string& text);
    dependency_ptr makeBareDependency(const char* text, size_t length, const uint32_t* textHash = nullptr);

    const char* getName() const { return name; }
    type_t getType() const { return type; }
    const char* getArch() const { return arch; }
    Source* getSource() const { return source; }

    void setFileName(const std::string& fileName);
    void setArch(const std::string& arch);
    void setType(type_t type);
    void setBuildTime(uint32_t time);
    void setBuildTimeText(const std::string& text);
    void setSizeText(const std::string& text);
    void setMd5FromHex(const char* text);
    uint32_t getBuildTime() const { return buildTime; }
    void setXmlNode(TiXmlElement* node);
    TiXmlElement* getXmlNode() const;
    // Made on first use: few of a repository's packages have either.
    std::map<std::string, std::string>& getProperties();
    const std::map<std::string, std::string>& getProperties() const;
    std::list<ActionsSequence*>& getActions();
    const std::list<ActionsSequence*>& getActions() const;

    void addRequire(const std::string& text);
    void addProvide(const std::string& text);
    void addProvide(const dependency_ptr& dependency);
    void addConflict(const std::string& text);
    void addObsolete(const std::string& text);
    dependency_ptr getRequire(size_t index) const;
    dependency_ptr getProvide(size_t index) const;
    dependency_ptr getConflict(size_t index) const;
    dependency_ptr getObsolete(size_t index) const;
    void removeRequire(size_t index);
    void clearDependencies();
    void copyDependenciesFrom(const Package& other);
    bool requiresPackage(const Package* other) const;
    // Made on first use and kept with the package.
    const dependency_ptr& getSelfProvide() const;
    // The self-provide if it was made, else null.
    const Dependency* madeSelfProvide() const noexcept
    {
        return extras ? extras->selfProvide.get() : nullptr;
    }
    bool isKernel() const;

    void setProperty(const std::string& name, const std::string& value);
    std::string getProperty(const std::string& name) const;
    // "[name]" references replaced by the property values; unknown names stay.
    std::string evaluateString(const std::string& text) const;
    // The same for shell text: each value becomes one single-quoted word,
    // so a value can never change what the command does.
    std::string evaluateShellWords(const std::string& text) const;
    std::string getExtCode() const;
    void setExtCode(const std::string& code);
    void setExtDisplayName(const std::string& displayName);
    std::string getExtDownloadUrl() const;
    void setExtDownloadUrl(const std::string& url);
    void addAction(ActionsSequence* sequence);

    // The file name; made from name and version when none was set.
    std::string getFileName() const;
    // The file name as set (empty when none was). Read it through here, not
    // fileName: a name that follows from the package's facts is kept as
    // that rule.
    std::string storedFileName() const;

    static Package* createFromXml(const TiXmlElement* element, type_t type);
    void parseRequires();
    void readFileFacts();
    // Reads one record of the package cache text format (up to "X:"). With
    // a table, requirements of a text it holds are taken from it.
    static Package* createFromCache(FILE* file, int* lineCounter, RequirementTable* requirements = nullptr);

protected:
    // The node as set, or null: getXmlNode takes a missing one for a fault.
    TiXmlElement* storedXmlNode() const noexcept { return extras ? extras->xmlNode : nullptr; }
    // For a version that changed: the next getSelfProvide makes it anew.
    void forgetSelfProvide() noexcept
    {
        if (extras)
            extras->selfProvide.reset();
    }

private:
    std::string substitute(const std::string& text, bool quote) const;

    // Made on first use: few of a repository's packages have any of these.
    struct Extras {
        std::map<std::string, std::string> properties;
        std::list<ActionsSequence*> actions;
        TiXmlElement* xmlNode = nullptr;
        // The resolver asks for it of a few of a large list's packages.
        dependency_ptr selfProvide;
    };
    Extras& getExtras();

    std::string fileNameByForm(FileNameForm form) const;

    std::unique_ptr<Extras> extras;
};

std::ostream& operator<<(std::ostream& out, const Package& package);

// An RPM package for "*.rpm", a Debian package for "*.deb"; an arch given
// is set before the file name.
Package* createPackageObject(const std::string& name, const std::string& versionText,
                             const std::string& fileName, const std::string& arch = std::string());

// The newest package of the list by version, or null for an empty list.
// Version comparisons are not a strict weak order in some corner cases
// (trailing separators, Debian versions that cannot be compared), so they
// must never drive a sort; this linear scan replaces the current choice only
// by a strictly newer one, so among equal or incomparable versions the
// earliest in the list wins.
const Package* newestPackage(const cpkgs_t& packages);

#endif

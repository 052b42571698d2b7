#ifndef TESTS_PACKAGES_REPOSITORYFIXTURE_H
#define TESTS_PACKAGES_REPOSITORYFIXTURE_H

// Repositories that read like the domain:
//
//   fixtures::RepoBuilder b;
//   Package* bar = b.installed("bar", "1.0").provides("libbar = 1.0");
//   Package* foo = b.offered("foo", "2.0").requires("libbar >= 1");
//   b.resolveRequires();
//   b.repo.findRequirers(bar) ...
//
// Every package provides its own name and version, as rpm lists it.
#include <memory>
#include <string>
#include <vector>

#include "packages/DependencyFile.h"
#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Source.h"

namespace fixtures {

// A source that offers nothing of its own: packages added through the
// builder with it carry it as their source.
class StubSource : public Source {
public:
    explicit StubSource(Repository* repository) : Source(repository) {}
    void readBrief() override { ++briefReads; }
    void readFull() override { ++fullReads; }
    int briefReads = 0;
    int fullReads = 0;
};

class PackageHandle {
public:
    explicit PackageHandle(Package* package) : package(package) {}

    PackageHandle& requires(const std::string& text)
    {
        package->addRequire(text);
        return *this;
    }
    PackageHandle& provides(const std::string& text)
    {
        package->addProvide(text);
        return *this;
    }
    PackageHandle& conflicts(const std::string& text)
    {
        package->addConflict(text);
        return *this;
    }
    PackageHandle& obsoletes(const std::string& text)
    {
        package->addObsolete(text);
        return *this;
    }
    // A regular file with that digest (32 hex digits, or a short text
    // that is padded), or, with mode "link", a symbolic link to target.
    PackageHandle& file(const std::string& path, const std::string& digest = "")
    {
        std::string hex = digest;
        hex.resize(32, '0');
        package->addProvide(dependency_ptr(new DependencyFile(path, 0100644, hex, package)));
        return *this;
    }
    PackageHandle& link(const std::string& path, const std::string& target)
    {
        package->addProvide(dependency_ptr(new DependencyFile(path, 0120777, target, package)));
        return *this;
    }
    PackageHandle& directory(const std::string& path)
    {
        package->addProvide(dependency_ptr(new DependencyFile(path, 040755, "", package)));
        return *this;
    }

    Package* get() const { return package; }
    operator Package*() const { return package; }
    Package* operator->() const { return package; }

private:
    Package* package;
};

class RepoBuilder {
public:
    Repository repo;

    // The packages live as long as the builder.
    ~RepoBuilder()
    {
        for (Package* p : made)
            delete p;
    }

    PackageHandle installed(const std::string& name, const std::string& version,
                            const std::string& arch = "x86_64")
    {
        return add(name, version, arch, Package::INSTALLED);
    }
    PackageHandle offered(const std::string& name, const std::string& version,
                          const std::string& arch = "x86_64")
    {
        return add(name, version, arch, Package::OFFERED);
    }
    PackageHandle build(const std::string& name, const std::string& version,
                        const std::string& arch = "x86_64")
    {
        return add(name, version, arch, Package::BUILD);
    }
    // Any type, without the self-provide when selfProvide is false.
    PackageHandle add(const std::string& name, const std::string& version, const std::string& arch,
                      Package::type_t type, bool selfProvide = true, Source* source = nullptr)
    {
        Package* p = createPackageObject(name, version, name + "-" + version + "." + arch + ".rpm");
        made.push_back(p);
        p->setArch(arch);
        p->setType(type);
        if (selfProvide)
            p->addProvide(name + " = " + version);
        repo.addPackage(p, source);
        return PackageHandle(p);
    }

    void resolveRequires() { repo.resolveRequires(); }

    // The related packages of a range, in range order.
    template <class Range>
    static std::vector<const Package*> packages(const Range& range)
    {
        std::vector<const Package*> out;
        for (const auto& entry : range)
            out.push_back(entry.second);
        return out;
    }

private:
    std::vector<Package*> made;
};

} // namespace fixtures

#endif

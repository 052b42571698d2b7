#include "packages/Dependency.h"

#include <cstring>

#include "packages/Package.h"

Dependency::Dependency(Package* owner_) : owner(owner_ ? owner_ : placeholderOwner()) {}

Dependency::~Dependency() {}

bool Dependency::matches(const dependency_ptr& other) const
{
    return matches(other.get());
}

bool Dependency::sameName(const dependency_ptr& other) const
{
    return sameName(other.get());
}

dependency_ptr Dependency::getResolver(size_t index) const
{
    if (index >= resolvers.size())
        return dependency_ptr();
    return resolvers[index].lock();
}

void Dependency::addResolver(const dependency_ptr& resolver)
{
    resolvers.push_back(resolver);
}

bool Dependency::isSatisfiedBy(const Package* package) const
{
    for (const dependency_ptr& provide : package->provides)
        if (matches(provide.get()))
            return true;
    return matches(package->getSelfProvide().get());
}

Package* Dependency::placeholderOwner()
{
    // Never destroyed: dependencies anywhere may point at it until exit.
    static Package* const placeholder = [] {
        Package* p = new Package("dummy_masterpackage_for_dependency", "1.2.3");
        p->setType(Package::DUMMY);
        return p;
    }();
    return placeholder;
}

std::ostream& operator<<(std::ostream& out, const Dependency& dependency)
{
    dependency.print(out);
    return out;
}

bool isRpmlibName(const char* text)
{
    return text && std::strncmp(text, "rpmlib(", 7) == 0;
}

bool isIgnoredDependencyText(const std::string& printed)
{
    return printed.compare(0, 7, "rpmlib(") == 0;
}

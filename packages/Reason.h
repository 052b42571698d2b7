#ifndef PACKAGES_REASON_H
#define PACKAGES_REASON_H

#include <memory>
#include <ostream>

#include "packages/Dependency.h"

class Package;

// Why the resolver black-listed a package.
class Reason {
public:
    virtual ~Reason() {}
    virtual void print(std::ostream& out) const = 0;
};

typedef std::shared_ptr<Reason> reason_ptr;

std::ostream& operator<<(std::ostream& out, const Reason& reason);

// A requirement that nothing usable provides.
class ReasonUnresolved : public Reason {
public:
    dependency_ptr dependency;

    explicit ReasonUnresolved(const dependency_ptr& dependency) : dependency(dependency) {}
    void print(std::ostream& out) const override;
};

// A clash with another package: two versions of one name, or a conflict.
class ReasonClash : public Reason {
public:
    const Package* first;
    const Package* second;

    ReasonClash(const Package* first, const Package* second) : first(first), second(second) {}
    void print(std::ostream& out) const override;
};

#endif

#ifndef PACKAGES_PKGMANAGERSUPPORT_H
#define PACKAGES_PKGMANAGERSUPPORT_H

// Shared by the resolver's units only.

#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/Log.h"
#include "packages/Package.h"
#include "packages/Version.h"

namespace pkgm {

// Whether a record of this level reaches any output: the resolver's trace
// lines are built only then, which keeps resolving fast without debug.
inline bool logs(int level)
{
    if (level <= Log::file_level || level <= Log::stderr_level || level <= Log::summary_level)
        return true;
    return Log::capture && level <= Log::capture_level;
}

template <typename T>
std::string str(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

inline std::string typeLetter(const Package* p)
{
    return std::string(1, static_cast<char>(p->type));
}

inline bool sameArch(const Package* a, const Package* b)
{
    return a->arch == b->arch || std::strcmp(a->arch, b->arch) == 0;
}

// Same name, an equal version and the same architecture text.
inline bool sameNVA(const Package* a, const Package* b)
{
    return a->name == b->name && sameArch(a, b) && *a->version == *b->version;
}

// The package of an entry of a repository lookup.
template <typename Entry>
inline Package* entryPackage(const Entry& entry)
{
    return entry.second;
}

// The packages of a lookup, in its order, as a list that stays valid while
// the resolver changes the repository.
template <typename Range>
std::vector<Package*> packagesOf(const Range& range)
{
    std::vector<Package*> out;
    for (const auto& entry : range)
        out.push_back(entryPackage(entry));
    return out;
}

// Requirement index of requirer as the resolver works with it: owned by
// requirer, whose name a failure black-lists. A requirement several
// packages share (see RequirementTable) comes as a copy with its resolvers.
// Null past the end.
dependency_ptr requirementOf(const Package* requirer, size_t index);

} // namespace pkgm

// One log record, built only when its level reaches some output; safe as
// the body of an if without braces.
#define PKG_LOG(level) \
    for (bool pkgLogOnce = pkgm::logs(level); pkgLogOnce; pkgLogOnce = false) \
        Log::stream(level, true)

#define PKG_TRACE(var, text) FunctionTrace var = pkgm::logs(3) ? FunctionTrace(text) : FunctionTrace()

#endif

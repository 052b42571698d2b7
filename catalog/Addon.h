#ifndef CATALOG_ADDON_H
#define CATALOG_ADDON_H

#include <ostream>
#include <string>
#include <vector>

#include "catalog/BuildList.h"
#include "packages/Version.h"

class Release;

// A range of release versions of one product an add-on fits; both bounds
// are inclusive.
struct CompatEntry {
    std::string product_id;
    Version from_version;
    Version to_version;

    CompatEntry(const std::string& product_id, const Version& from, const Version& to)
        : product_id(product_id), from_version(from), to_version(to)
    {
    }
};

// Extra builds that attach to releases of some products within version ranges.
class Addon {
public:
    Addon(const std::string& id, const std::string& name, const std::string& version, bool lazy);

    std::string id;
    std::string name;
    // As written in the catalog; never compared.
    std::string version;
    // Its packages come from a repository switched on only when needed.
    bool lazy;
    BuildList builds;
    std::vector<CompatEntry> compatible;

    // Throws the version parser's error, with a line naming the entry, when
    // a bound does not parse; nothing is recorded then.
    void addCompatible(const std::string& product_id, const std::string& from, const std::string& to);
    bool hasCompatibility() const { return !compatible.empty(); }
    // One entry names the release's product and holds its version.
    bool applicableTo(const Release& release) const;
};

// The add-on's id.
std::ostream& operator<<(std::ostream& out, const Addon& addon);

#endif

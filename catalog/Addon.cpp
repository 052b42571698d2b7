/*
 * Decides whether an add-on fits a given release. Version ranges are gathered one at a time while
 * the catalog is read, and a later question walks them until one names the release's product and
 * spans its version. At least one range has to be recorded before that question is asked.
 */
#include "catalog/Addon.h"

#include "catalog/Release.h"
#include "common/Log.h"
#include "common/error.h"

Addon::Addon(const std::string& id_, const std::string& name_, const std::string& version_, bool lazy_)
    : id(id_), name(name_), version(version_), lazy(lazy_)
{
}

void Addon::addCompatible(const std::string& product_id, const std::string& from, const std::string& to)
{
    Log::stream(3, true) << "DEBUG: Addon::addCompatible: prod_id=" << product_id << ", from=" << from
                         << ", to=" << to;
    try {
        Version f(from);
        Version t(to);
        compatible.push_back(CompatEntry(product_id, f, t));
    } catch (error& e) {
        e.newline() << "Wrong addon's compat info: " << product_id << "  from " << from << " to " << to;
        throw;
    }
}

bool Addon::applicableTo(const Release& release) const
{
    // An add-on without ranges is a caller's mistake, not a mismatch, so it throws instead of
    // answering false.
    if (compatible.empty())
        throw internalError("Addon.cpp", 56);
    for (const CompatEntry& entry : compatible) {
        if (entry.product_id != release.product->id)
            continue;
        Log::stream(3, true) << "Addon::applicableTo: release " << release.version
                             << ", addon applicable from " << entry.from_version << " to "
                             << entry.to_version;
        // A miss moves on to the next entry, since a product may have several ranges: with 17.0 to
        // 17.8 and 18.0 to 18.0, release 18.0 is too high for the first and fits the second.
        if (release.version < entry.from_version) {
            Log::stream(3, true) << "DEBUG: Addon::applicableTo: version too low for " << id;
            continue;
        }
        if (release.version > entry.to_version) {
            Log::stream(3, true) << "DEBUG: Addon::applicableTo: version too high for " << id;
            continue;
        }
        Log::stream(3, true) << "DEBUG: Addon::applicableTo: merge addon " << id
                             << " because it fit for release " << release;
        return true;
    }
    return false;
}

std::ostream& operator<<(std::ostream& out, const Addon& addon)
{
    return out << addon.id;
}

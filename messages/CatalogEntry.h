#ifndef MESSAGES_CATALOG_ENTRY_H
#define MESSAGES_CATALOG_ENTRY_H

#include <cstddef>

#include "messages/Messages.h"

// A compiled-in catalog is an array of these, filled from a data file that
// holds one {"id", "text"}, line per entry. Each array starts with a null
// sentinel so that a catalog file may be empty.
struct CatalogEntry {
    const char* id;
    const char* text;
};

template <size_t N>
inline void enterCatalog(Messages::messages_rep::table_t& table, const CatalogEntry (&entries)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (entries[i].id)
            table[entries[i].id] = entries[i].text;
}

#endif

/*
 * Fills a message table from the compiled-in English catalogs; the messages_rep constructor runs
 * these before a locale's own loaders, so an untranslated id keeps its English text.
 */
#include "messages/CatalogEntry.h"

void Messages::messages_rep::load_en_US_general(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/catalogs/en_US_general.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_en_US_web(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/catalogs/en_US_web.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_en_US_errors(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/catalogs/en_US_errors.inc"
    };
    // Runs last of the English three, so its text replaces an earlier one under the same id.
    enterCatalog(table, entries);
}

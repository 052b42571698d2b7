/*
 * Enters the Italian texts into a message table, in three independent loaders for general, web and
 * error texts.
 */
#include "messages/CatalogEntry.h"

void Messages::messages_rep::load_it_IT_general(table_t& table)
{
    // The null row keeps the array valid when the included list is empty; enterCatalog receives it
    // too.
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/it_IT_general.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_it_IT_web(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/it_IT_web.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_it_IT_errors(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/it_IT_errors.inc"
    };
    enterCatalog(table, entries);
}

/*
 * Enters the Korean texts into a message table, in three independent loaders for general, web and
 * error texts.
 */
#include "messages/CatalogEntry.h"

void Messages::messages_rep::load_ko_KR_general(table_t& table)
{
    // The null row keeps the array valid when the included list is empty; enterCatalog receives it
    // too.
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/ko_KR_general.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_ko_KR_web(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/ko_KR_web.inc"
    };
    enterCatalog(table, entries);
}

void Messages::messages_rep::load_ko_KR_errors(table_t& table)
{
    static const CatalogEntry entries[] = {
        {nullptr, nullptr},
#include "messages/locales/ko_KR_errors.inc"
    };
    enterCatalog(table, entries);
}

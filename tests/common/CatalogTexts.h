#ifndef TESTS_COMMON_CATALOGTEXTS_H
#define TESTS_COMMON_CATALOGTEXTS_H

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "messages/Messages.h"

// Puts known texts with placeholders into the catalog for one test, so that
// tests can see how messages are filled whatever the catalog holds; the
// previous texts come back when the test ends.
class CatalogTexts {
public:
    CatalogTexts(std::initializer_list<std::pair<const char*, const char*> > texts)
    {
        Messages::messages_rep::table_t& table = Messages::instance().table;
        for (const auto& t : texts) {
            auto it = table.find(t.first);
            if (it != table.end())
                saved[t.first] = it->second;
            else
                added.push_back(t.first);
            table[t.first] = t.second;
        }
    }
    ~CatalogTexts()
    {
        Messages::messages_rep::table_t& table = Messages::instance().table;
        for (const auto& s : saved)
            table[s.first] = s.second;
        for (const std::string& id : added)
            table.erase(id);
    }
    CatalogTexts(const CatalogTexts&) = delete;
    CatalogTexts& operator=(const CatalogTexts&) = delete;

private:
    std::map<std::string, std::string> saved;
    std::vector<std::string> added;
};

#endif

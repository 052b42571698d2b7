#include "Messages.h"

#include <atomic>
#include <cstdlib>
#include <locale>
#include <memory>
#include <mutex>
#include <stdexcept>


Messages::Hooks Messages::hooks = {nullptr, nullptr};

namespace {

// Each locale's table is built once and kept, so that a text handed out
// stays valid while another thread switches the language.
std::atomic<Messages::messages_rep*> current{nullptr};
std::map<std::string, std::unique_ptr<Messages::messages_rep>> tables;
// Lock order: a leaf, like tableMutex below (never both at once). A log
// record may be held when either is taken; nothing is logged or locked
// while either is held.
std::mutex tablesMutex;
thread_local Messages::messages_rep* threadTable = nullptr;

void log(int level, const std::string& line)
{
    if (Messages::hooks.log)
        Messages::hooks.log(level, line);
}

// Lookups of missing ids insert into the table; the web interface's
// background thread looks texts up too. Lock order: a leaf (see tablesMutex).
std::mutex tableMutex;

typedef void (*loader_t)(Messages::messages_rep::table_t&);

struct LocaleRow {
    const char* name;
    loader_t general;
    loader_t web;
    loader_t errors;
};

#define ROW(L, LANGUAGE)                                                                   \
    {#L ".UTF-8", &Messages::messages_rep::load_##L##_general, &Messages::messages_rep::load_##L##_web, \
     &Messages::messages_rep::load_##L##_errors},

const LocaleRow localeRows[] = {
    {"C", nullptr, nullptr, nullptr},
    {"POSIX", nullptr, nullptr, nullptr},
    {"en_US", nullptr, nullptr, nullptr},
    {"en_US.UTF-8", nullptr, nullptr, nullptr},
    MESSAGES_TRANSLATED_LOCALES(ROW)
};

#undef ROW

// The list of names is a fixed text of its own, not made from the table.
void warnUnsupported(const std::string& name)
{
    // One piece: an empty name must leave nothing between the words.
    log(1, "Warning: Locale " + name + " is not supported, used en_US.");
    log(1, "Supported non-english locales are: en_US.UTF-8 de_DE.UTF-8 "
           "es_ES.UTF-8 fr_FR.UTF-8 it_IT.UTF-8 ja_JP.UTF-8 nl_NL.UTF8 "
           "ru_RU.UTF8 zh_CN.UTF-8 zh_TW.UTF-8 pl_PL.UTF-8 pt_BR.UTF-8 "
           "ko_KR.UTF-8");
}

// "de_DE" and "de-DE" name "de_DE.UTF-8".
std::string normalisedName(const std::string& name)
{
    std::string copy = name;
    if (!copy.empty() && copy.find('.') == std::string::npos)
        copy += ".UTF-8";
    if (copy.size() > 3 && copy[2] == '-')
        copy[2] = '_';
    return copy;
}

bool isLocaleOfOurs(const std::string& name)
{
    for (const LocaleRow& row : localeRows)
        if (name == row.name)
            return true;
    return false;
}

// The kept table of a locale, built on first use. Every name that is none
// of ours shares the one English table, so that names made up by a client
// cannot pile up tables; each choice of one warns, as a table built afresh
// would.
//
// Nothing is logged while a lock of the tables is held: the log may look a
// text up while it holds its own lock.
Messages::messages_rep* tableFor(const std::string& name)
{
    Messages::messages_rep* chosen = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        const std::string key = isLocaleOfOurs(name) ? name : std::string(1, '\0');
        std::unique_ptr<Messages::messages_rep>& slot = tables[key];
        if (!slot)
            slot.reset(new Messages::messages_rep(name));
        chosen = slot.get();
    }
    if (chosen->unsupported)
        warnUnsupported(name);
    return chosen;
}

} // namespace

Messages::messages_rep::messages_rep(const std::string& name) : locale(name)
{
    load_en_US_general(table);
    load_en_US_web(table);
    load_en_US_errors(table);
    for (const LocaleRow& row : localeRows) {
        if (name == row.name) {
            if (row.general) {
                row.general(table);
                row.web(table);
                row.errors(table);
            } else if (name == "C" || name == "POSIX") {
                // A root without a language set speaks English: the pages
                // mark it and compare the login's language with it.
                locale = "en_US";
            }
            return;
        }
    }
    unsupported = true;
    locale = "en_US";
}

const std::string& Messages::messages_rep::getMessage(const char* id)
{
    if (!id) {
        if (Messages::hooks.nullId)
            Messages::hooks.nullId(__FILE__, __LINE__);
        throw std::invalid_argument("Message id is null.");
    }
    const std::string* text = nullptr;
    bool warn = false;
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        table_t::iterator it = table.find(id);
        if (it != table.end() && (missing.empty() || !missing.count(it->first)))
            return it->second;
        // A missing id warns once each time its table is chosen.
        warn = warned.insert(id).second;
        if (it == table.end()) {
            missing.insert(id);
            it = table.insert(std::make_pair(std::string(id), std::string(id) + "_(non_localized)")).first;
        }
        text = &it->second;
    }
    // Logged unlocked: the log may look a text up while it holds its lock.
    if (warn)
        log(1, std::string("Warning: unlocalized key ") + id);
    return *text;
}

Messages::messages_rep& Messages::instance()
{
    if (threadTable)
        return *threadTable;
    if (messages_rep* table = current.load(std::memory_order_acquire))
        return *table;
    std::string name;
    try {
        name = std::locale("").name();
        log(2, "Environment locale name is '" + name + "'");
    } catch (const std::exception&) {
        log(1, "Can't create locale object, check your locale settings.\n"
               "Quillomat will use en_US locale.");
        ::setenv("LC_ALL", "C", 1);
        ::setenv("LANG", "C", 1);
    }
    messages_rep* made = tableFor(name);
    // Two first lookups at once: the first choice stands.
    messages_rep* expected = nullptr;
    if (!current.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return *expected;
    return *made;
}

const std::string& Messages::getMessage(const char* id)
{
    return instance().getMessage(id);
}

void Messages::setLocale(const std::string& name)
{
    std::string copy = name;
    if (!copy.empty() && copy.find('.') == std::string::npos)
        copy += ".UTF-8";
    log(2, "Messages::setLocale: try to create object for locale: " + copy);
    messages_rep* table = tableFor(normalisedName(name));
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        table->warned.clear();
    }
    current.store(table, std::memory_order_release);
}

Messages::ThreadLocale::ThreadLocale(const std::string& locale) : previous(threadTable)
{
    threadTable = tableFor(normalisedName(locale));
}

Messages::ThreadLocale::~ThreadLocale()
{
    threadTable = previous;
}

const std::string& Messages::getLocale()
{
    return instance().locale;
}

std::vector<std::pair<std::string, std::string> > Messages::getLanguages()
{
#define PAIR(L, LANGUAGE) {#L, LANGUAGE},
    static const char* const pairs[][2] = {
        {"en_US", "English"},
        MESSAGES_TRANSLATED_LOCALES(PAIR)
    };
#undef PAIR
    std::vector<std::pair<std::string, std::string> > list;
    for (const auto& p : pairs)
        list.push_back(std::make_pair(p[0], p[1]));
    return list;
}

void Messages::reset()
{
    std::lock_guard<std::mutex> lock(tablesMutex);
    current.store(nullptr, std::memory_order_release);
    tables.clear();
}

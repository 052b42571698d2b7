#ifndef MESSAGES_MESSAGES_H
#define MESSAGES_MESSAGES_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "messages/Locales.h"

// The message catalog: every user-facing text is looked up here by its id.
// All Messages objects share one process-wide table.
class Messages {
public:
    class messages_rep {
    public:
        typedef std::map<std::string, std::string> table_t;

        explicit messages_rep(const std::string& locale);
        const std::string& getMessage(const char* id);

        table_t table;
        std::string locale;
        // The name asked for was no locale of ours (the table is English).
        bool unsupported = false;
        // Ids the catalog lacks, entered with a mark, and those of them
        // looked up since the table was last chosen.
        std::set<std::string> missing;
        std::set<std::string> warned;

        // One loader per locale and catalog kind; each enters its texts,
        // replacing the text of an id already present.
        static void load_en_US_general(table_t& table);
        static void load_en_US_web(table_t& table);
        static void load_en_US_errors(table_t& table);
#define MESSAGES_DECLARE_LOCALE(L, LANGUAGE)            \
        static void load_##L##_general(table_t& table); \
        static void load_##L##_web(table_t& table);     \
        static void load_##L##_errors(table_t& table);
        MESSAGES_TRANSLATED_LOCALES(MESSAGES_DECLARE_LOCALE)
#undef MESSAGES_DECLARE_LOCALE
    };

    // The texts stay valid for the life of the process (until reset): a
    // thread may read them while another one switches the language.
    const std::string& getMessage(const char* id);
    void setLocale(const std::string& locale);
    const std::string& getLocale();

    // Within its life, this thread's lookups use the locale given (named
    // as for setLocale) and leave the process's language alone: one page
    // in another language while other threads go on in theirs.
    class ThreadLocale {
    public:
        explicit ThreadLocale(const std::string& locale);
        ~ThreadLocale();
        ThreadLocale(const ThreadLocale&) = delete;
        ThreadLocale& operator=(const ThreadLocale&) = delete;

    private:
        messages_rep* previous;
    };
    static std::vector<std::pair<std::string, std::string> > getLanguages();
    static messages_rep& instance();

    // Drops every table so the next use rebuilds it from the environment;
    // tests only, with no other thread looking texts up.
    static void reset();

    // The catalog lies below the log and the program's error type; the log
    // installs these so that the catalog's own warnings reach it and a null
    // id raises the program's internal error. Unset, warnings go nowhere
    // and a null id raises std::invalid_argument; nullId must not return
    // (a pointer cannot say so), else std::invalid_argument follows.
    struct Hooks {
        void (*log)(int level, const std::string& line);
        void (*nullId)(const char* file, int line);
    };
    static Hooks hooks;
};

#endif

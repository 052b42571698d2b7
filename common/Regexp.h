#ifndef COMMON_REGEXP_H
#define COMMON_REGEXP_H

#include <string>
#include <vector>

// An extended (POSIX) regular expression compiled once, newline-sensitive:
// "." never matches a line end. Copies of a handle share the compiled
// expression; each handle keeps its own list of captured texts.
// Not thread-safe: a handle and its copies belong to one thread at a time.
class Regexp {
public:
    // Shared compiled expression (count of handles, subexpr flag, compiled
    // form); defined in Regexp.cpp to keep the library's C macros out of here.
    struct regexp_rep;

    // Compiles the pattern; with subexpr false no captures are possible.
    // A pattern that does not compile raises error (0,1,1,2) "err_bad_regexp"
    // filled with the pattern and the library's reason.
    explicit Regexp(const char* pattern, bool subexpr = false);
    explicit Regexp(const std::string& pattern, bool subexpr = false)
        : Regexp(pattern.c_str(), subexpr)
    {
    }
    Regexp(const Regexp& other);             // shares the record, empty captures
    Regexp& operator=(const Regexp& other);  // shares the record, keeps captures
    ~Regexp();

    // True when the expression matches anywhere in text. A null text raises
    // error (3,1,1,3) "err_bad_match_arg".
    bool match(const char* text) const;
    bool match(const std::string& text) const { return match(text.c_str()); }

    // Number of subexpressions plus one; needs subexpr.
    int getNumSubexpr() const;
    // Like match, and fills captures (one text per subexpression plus the
    // whole match at index 0; empty for a group that took no part).
    bool matchSub(const std::string& text);
    // Copy of a captured text; std::out_of_range past the end.
    std::string getMatch(unsigned index) const;

    std::vector<std::string> captures;

private:
    regexp_rep* rep;
};

// True when any expression of the list matches text (list order, first hit).
bool matchesAny(const std::vector<Regexp>& list, const std::string& text);

#endif

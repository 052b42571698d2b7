/*
 * Wraps a compiled expression in a counted record that copied handles share; the last handle to go
 * frees it. Match calls turn the library's result into true or false and throw when it runs out of
 * memory. getMatch() reads what the last matchSub() on the same handle stored, so matchSub() has
 * to succeed first.
 */
#include "Regexp.h"

#include <boost/cregex.hpp>

#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"

struct Regexp::regexp_rep {
    int count;
    bool subexpr;
    boost::regex_tA compiled;
};

namespace {

error regexpError(int e_class, int rep, int sys, int supp, const char* id)
{
    error e(e_class, rep, sys, supp);
    e << Messages().getMessage(id);
    return e;
}

}  // namespace

Regexp::Regexp(const char* pattern, bool subexpr) : rep(new regexp_rep)
{
    rep->count = 1;
    rep->subexpr = subexpr;
    int flags = boost::REG_EXTENDED | boost::REG_NEWLINE;
    if (!subexpr)
        flags |= boost::REG_NOSUB;
    if (!pattern) {
        delete rep;
        throw INTERNAL_ERROR() << " Null regular expression pattern.";
    }
    const char* text = pattern;
    int rc = boost::regcompA(&rep->compiled, text, flags);
    if (rc != 0) {
        char reason[4096];
        boost::regerrorA(rc, &rep->compiled, reason, sizeof reason);
        // A throwing constructor gets no destructor call, so the record is deleted here. The
        // reason was copied into a local buffer first, because regerrorA reads the compiled form.
        delete rep;
        rep = nullptr;
        error e(0, 1, 1, 2);
        e << formatText("err_bad_regexp", {text, reason});
        throw e;
    }
}

Regexp::Regexp(const Regexp& other) : rep(other.rep)
{
    ++rep->count;
}

Regexp& Regexp::operator=(const Regexp& other)
{
    // Handles that share a record already, self-assignment included, skip the counting. Otherwise,
    // with counts 1 here and 2 there, the other goes to 3 and this one to 0, which frees it.
    if (rep != other.rep) {
        ++other.rep->count;
        if (--rep->count == 0) {
            boost::regfreeA(&rep->compiled);
            delete rep;
        }
        rep = other.rep;
    }
    return *this;
}

Regexp::~Regexp()
{
    if (rep && --rep->count == 0) {
        boost::regfreeA(&rep->compiled);
        delete rep;
    }
}

bool Regexp::match(const char* text) const
{
    if (!text)
        throw regexpError(3, 1, 1, 3, "err_bad_match_arg");
    int rc = boost::regexecA(&rep->compiled, text, 0, nullptr, 0);
    if (rc == 0)
        return true;
    if (rc == boost::REG_ESPACE)
        throw regexpError(0, 1, 1, 2, "err_regexp_nomem");
    return false;
}

int Regexp::getNumSubexpr() const
{
    if (!rep->subexpr)
        throw regexpError(3, 1, 1, 3, "err_bad_subexpr");
    return static_cast<int>(rep->compiled.re_nsub) + 1;
}

bool Regexp::matchSub(const std::string& text)
{
    if (!rep->subexpr)
        throw regexpError(3, 1, 1, 3, "err_bad_subexpr2");
    // Cleared before matching, so that after a failed match getMatch() raises an error instead of
    // returning older texts.
    captures.clear();
    std::size_t n = rep->compiled.re_nsub + 1;
    std::vector<boost::regmatch_t> positions(n);
    int rc = boost::regexecA(&rep->compiled, text.c_str(), n, positions.data(), 0);
    if (rc == boost::REG_ESPACE)
        throw regexpError(0, 1, 1, 3, "err_regexp_nomem2");
    if (rc != 0)
        return false;
    captures.reserve(n);
    for (const boost::regmatch_t& m : positions) {
        // A group that took no part has start -1; its empty string keeps later indexes in place.
        // "(a)|(b)" on "b" gives "b", "", "b".
        if (m.rm_so < 0)
            captures.push_back(std::string());
        else
            captures.push_back(text.substr(m.rm_so, m.rm_eo - m.rm_so));
    }
    return true;
}

std::string Regexp::getMatch(unsigned index) const
{
    if (!rep->subexpr)
        throw regexpError(3, 1, 1, 3, "err_bad_submatch");
    if (captures.empty())
        throw regexpError(3, 1, 1, 3, "err_badmatch");
    return captures.at(index);
}

bool matchesAny(const std::vector<Regexp>& list, const std::string& text)
{
    // An empty list gives false. An exception from match() ends the search before later
    // expressions are tried.
    for (const Regexp& r : list)
        if (r.match(text.c_str()))
            return true;
    return false;
}

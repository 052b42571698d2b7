#ifndef COMMON_TAGSET_H
#define COMMON_TAGSET_H

#include <string>
#include <unordered_set>
#include <vector>

// The tag every release without tags carries.
extern const std::string STABLE_TAG;

// Tags of a release, stored trimmed and lower-cased. The empty set stands
// for the single tag "stable".
class TagSet {
public:
    // Replaces the set with the normalised pieces of a comma-separated text;
    // an empty piece becomes the empty tag (so "" gives { "" }, not "stable").
    void assign(const std::string& text);
    // Tags joined with ","; "stable" for the empty set. Order is unspecified.
    std::string join() const;
    bool contains(const std::string& tag) const;
    bool empty() const { return tags.empty(); }
    std::size_t size() const { return tags.size(); }

    // White space trimmed at both ends, every character lower-cased.
    static std::string normalize(const std::string& tag);

private:
    std::unordered_set<std::string> tags;
};

// Splits a line at white space; a value may be enclosed in single quotes
// (taken literally) or double quotes (backslash escapes the next character).
// A closing quote followed by anything but white space or the end raises
// error (0,1,1,2) "err_spsepval" filled with the whole line. An unclosed
// quote takes the rest of the line.
std::vector<std::string> splitSpaceSeparated(const std::string& line);

#endif

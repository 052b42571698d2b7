/*
 * Turns comma-separated tags into a set and, separately, splits a line into optionally quoted
 * values. Text stored in the set and a tag looked up in it both pass through normalize, so
 * matching ignores case and outer white space. While the set is empty, join and contains answer as
 * if it held "stable"; empty() and size() still report what is stored.
 */
#include "TagSet.h"

#include <cctype>

#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Text.h"

const std::string STABLE_TAG = "stable";

std::string TagSet::normalize(const std::string& tag)
{
    std::string::size_type end = tag.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(tag[end - 1])))
        --end;
    std::string::size_type start = 0;
    while (start < end && std::isspace(static_cast<unsigned char>(tag[start])))
        ++start;
    return lowered(tag.substr(start, end - start));
}

void TagSet::assign(const std::string& text)
{
    tags.clear();
    std::string::size_type start = 0;
    for (;;) {
        std::string::size_type comma = text.find(',', start);
        // "A, b,a," gives "a", "b" and "": the second "a" merges with the first, and the trailing
        // comma leaves start at text.size(), where substr still validly returns an empty piece.
        tags.insert(normalize(text.substr(start, comma == std::string::npos ? std::string::npos
                                                                            : comma - start)));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}

std::string TagSet::join() const
{
    // A literal, not STABLE_TAG: this may run during another unit's static
    // initialisation.
    if (tags.empty())
        return "stable";
    std::string result;
    bool first = true;
    for (const std::string& tag : tags) {
        if (!first)
            result += ',';
        result += tag;
        first = false;
    }
    return result;
}

bool TagSet::contains(const std::string& tag) const
{
    std::string normal = normalize(tag);
    if (tags.empty())
        return normal == "stable";
    return tags.count(normal) != 0;
}

namespace {

// White space of the "C" locale; bytes of 128 and above never are.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::vector<std::string> splitSpaceSeparated(const std::string& line)
{
    std::vector<std::string> values;
    std::string::size_type i = 0;
    const std::string::size_type n = line.size();
    for (;;) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            return values;
        std::string value;
        char quote = line[i];
        // A quote counts only at the start of a value: ab"c d" splits into ab"c and d".
        if (quote != '"' && quote != '\'') {
            while (i < n && !isBlank(line[i]))
                value += line[i++];
            values.push_back(value);
            continue;
        }
        ++i;
        bool closed = false;
        while (i < n) {
            char c = line[i++];
            if (c == quote) {
                closed = true;
                break;
            }
            // "a\"b" yields a"b. A backslash that ends the line is dropped, and the value counts
            // as unclosed.
            if (quote == '"' && c == '\\') {
                if (i >= n)
                    break;
                c = line[i++];
            }
            value += c;
        }
        // Pushed even when empty, so '' produces an empty value.
        values.push_back(value);
        if (!closed)
            return values;
        if (i < n && !isBlank(line[i])) {
            error e(0, 1, 1, 2);
            e << formatText("err_spsepval", {line});
            throw e;
        }
    }
}

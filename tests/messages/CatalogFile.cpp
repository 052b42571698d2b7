/*
 * Reads catalog files and literal lists from disk and compares a translation with its English
 * catalog. Both readers hand a line parser to readItems, which collects what parses and notes the
 * rest as errors, so one bad line does not end the reading. The parsers decode text with
 * readLiteral, which moves a shared position along the line. The checks then work on the entries
 * in memory: compareWithEnglish extracts the placeholders of both texts and weighs them with
 * samePlaceholders.
 */
#include "CatalogFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace {

// Decodes one C string literal starting at text[pos] (the opening quote);
// leaves pos after the closing quote. Returns false on a malformed literal.
bool readLiteral(const std::string& text, size_t& pos, std::string& out)
{
    if (pos >= text.size() || text[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < text.size()) {
        char c = text[pos++];
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size())
            return false;
        char e = text[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case 'x': {
            int value = 0, digits = 0;
            // As in C, the escape takes every hex digit that follows: "\x41" gives 4 * 16 + 1 =
            // 65, but "\x41B" is one escape of value 1051 and is refused below.
            while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
                value = value * 16 + std::stoi(std::string(1, text[pos]), nullptr, 16);
                ++pos;
                ++digits;
            }
            if (digits == 0 || value > 255)
                return false;
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                // At most two more digits, three in all: "\101" gives 1, 8, then 65, and in
                // "\1012" the 2 is an ordinary character again.
                for (int i = 0; i < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '7'; ++i)
                    value = value * 8 + (text[pos++] - '0');
                out += static_cast<char>(value);
                break;
            }
            // An escape not handled above, such as \r, makes the whole literal malformed, so the
            // line is reported and no guessed text gets into the catalog.
            return false;
        }
    }
    // The text ran out before a closing quote.
    return false;
}

void skipBlanks(const std::string& text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
}

bool expect(const std::string& text, size_t& pos, char c)
{
    // Blanks are skipped before c but not after it, so a caller that goes on with readLiteral,
    // which wants the quote exactly at pos, has to skip them first. On a mismatch pos stays behind
    // the blanks.
    skipBlanks(text, pos);
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// Reads the lines of a data file: parse gets each line that is not blank
// (nor, with comments on, a '#' comment) at its first non-blank character
// and returns the item it reads there; a line it rejects, or one with more
// after the item, is reported as not being "what".
template <class Item, class Parse>
void readItems(const std::string& path, bool comments, const char* what, std::vector<Item>& items,
               std::vector<std::string>& errors, Parse parse)
{
    // Binary mode keeps a carriage return on the line where the platform would drop it. skipBlanks
    // does not pass over one, so a line ending in CR LF is reported as an error.
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        errors.push_back(path + ": cannot be read");
        return;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Skipped lines count too, so the number in an error is the line's place in the file.
        ++number;
        size_t pos = 0;
        skipBlanks(line, pos);
        if (pos == line.size() || (comments && line[pos] == '#'))
            continue;
        std::optional<Item> item = parse(line, pos);
        skipBlanks(line, pos);
        // A parser stops after its item, so the position tells whether more follows: "a" "b" in a
        // literal list yields an item but is still rejected.
        if (!item || pos != line.size()) {
            errors.push_back(path + ":" + std::to_string(number) + ": " + what + ": " + line);
            continue;
        }
        items.push_back(*item);
    }
}

} // namespace

CatalogFile readCatalogFile(const std::string& path)
{
    CatalogFile file;
    file.path = path;
    typedef std::pair<std::string, std::string> Entry;
    // Comments are off here: a line starting with '#' is reported as not an entry.
    readItems<Entry>(path, false, "not an entry", file.entries, file.errors,
                     [](const std::string& line, size_t& pos) -> std::optional<Entry> {
                         std::string id, text;
                         // Once a step fails, the && chain runs no later one. The skipBlanks calls
                         // in between still run, which does no harm because the position of a
                         // rejected line is not used. The comma after the brace is required, on
                         // the last entry as well.
                         bool ok = expect(line, pos, '{');
                         skipBlanks(line, pos);
                         ok = ok && readLiteral(line, pos, id) && expect(line, pos, ',');
                         skipBlanks(line, pos);
                         ok = ok && readLiteral(line, pos, text) && expect(line, pos, '}') && expect(line, pos, ',');
                         if (!ok)
                             return std::nullopt;
                         return Entry(id, text);
                     });
    return file;
}

std::vector<std::string> readLiteralList(const std::string& path, std::vector<std::string>& errors)
{
    std::vector<std::string> list;
    // Errors are appended to the caller's list, so one list can gather those of several files, and
    // the good lines are returned even when others fail.
    readItems<std::string>(path, true, "not a literal", list, errors,
                           [](const std::string& line, size_t& pos) -> std::optional<std::string> {
                               std::string text;
                               if (!readLiteral(line, pos, text))
                                   return std::nullopt;
                               return text;
                           });
    return list;
}

std::vector<std::string> placeholders(const std::string& text)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < text.size(); ++i) {
        // compare cuts its length at the end of the text, so a marker near the end needs no bounds
        // check. The loop's own ++i adds the last step: 10 + 1 passes the 11 characters.
        if (text.compare(i, 11, "#{selected}") == 0) {
            found.push_back("#{selected}");
            i += 10;
        } else if (text.compare(i, 8, "#{total}") == 0) {
            found.push_back("#{total}");
            i += 7;
        } else if (text[i] == '%') {
            // This has to come before the test for "%s": in "%%s" both percent signs are passed
            // over together and the s is plain text.
            if (text.compare(i, 2, "%%") == 0) {
                ++i;
            } else if (text.compare(i, 2, "%s") == 0) {
                found.push_back("%s");
                ++i;
            } else if (text.compare(i, 4, "%.2f") == 0) {
                found.push_back("%.2f");
                i += 3;
            } else {
                // i stays on the '%', so what follows is scanned again: "%d %s" gives "%d %" and
                // then "%s". A '%' at the very end gives just "%".
                found.push_back("%" + text.substr(i + 1, 3));
            }
        }
    }
    return found;
}

std::vector<std::string> duplicateIds(const CatalogFile& file)
{
    std::map<std::string, int> seen;
    std::vector<std::string> dups;
    for (const auto& e : file.entries)
        if (++seen[e.first] == 2)
            dups.push_back(e.first);
    return dups;
}

namespace {

// The page script fills the named placeholders by name, so only the printf
// conversions have to keep their order.
bool samePlaceholders(std::vector<std::string> want, std::vector<std::string> got)
{
    auto named = [](const std::string& p) { return p[0] == '#'; };
    auto split = [&](std::vector<std::string>& v) {
        // The printf conversions move to the front in their old order, and the named ones behind
        // them are sorted: "#{total}", "%s", "#{selected}" becomes "%s", "#{selected}",
        // "#{total}". Both vectors are copies, so the caller can still report the original order.
        auto mid = std::stable_partition(v.begin(), v.end(), [&](const std::string& p) { return !named(p); });
        std::sort(mid, v.end());
    };
    split(want);
    split(got);
    return want == got;
}

} // namespace

std::vector<std::string> compareWithEnglish(const CatalogFile& english, const CatalogFile& translated)
{
    std::map<std::string, std::string> en;
    for (const auto& e : english.entries)
        en[e.first] = e.second;
    std::set<std::string> present;
    std::vector<std::string> problems;
    for (const auto& t : translated.entries) {
        // Entered before the lookup and for every entry. An id that stands twice in the
        // translation is compared both times but not reported as a duplicate; duplicateIds does
        // that.
        present.insert(t.first);
        auto it = en.find(t.first);
        if (it == en.end()) {
            problems.push_back("id not in English: " + t.first);
            continue;
        }
        std::vector<std::string> want = placeholders(it->second);
        std::vector<std::string> got = placeholders(t.second);
        if (!samePlaceholders(want, got)) {
            std::string w, g;
            for (const auto& p : want)
                w += " " + p;
            for (const auto& p : got)
                g += " " + p;
            problems.push_back("placeholders of " + t.first + ":" + (g.empty() ? " none" : g) +
                               " where English has" + (w.empty() ? " none" : w));
        }
    }
    // These come last and sorted by id, since they are walked in map order and not in file order.
    for (const auto& e : en)
        if (!present.count(e.first))
            problems.push_back("missing id: " + e.first);
    return problems;
}

#ifndef TESTS_MESSAGES_CATALOGFILE_H
#define TESTS_MESSAGES_CATALOGFILE_H

#include <string>
#include <utility>
#include <vector>

// A catalog data file as written: its entries in file order (duplicates kept,
// which the loaders' map would hide) and every line that is not an entry.
struct CatalogFile {
    std::string path;
    std::vector<std::pair<std::string, std::string> > entries;
    std::vector<std::string> errors;
};

// Reads a file of {"id", "text"}, lines (C string literals, blank lines
// allowed). A missing file is an error.
CatalogFile readCatalogFile(const std::string& path);

// Reads a file of C string literals, one a line; blank lines and lines
// starting with '#' (the reasons for the list) are skipped. A missing file
// or any other line is an error.
std::vector<std::string> readLiteralList(const std::string& path, std::vector<std::string>& errors);

// The placeholders of a text in order: "%s", "%.2f", "#{selected}",
// "#{total}"; any other '%' directive (what the format object would refuse or
// read differently) shows up as "%" followed by what comes after it. "%%" is
// a literal percent sign and no placeholder.
std::vector<std::string> placeholders(const std::string& text);

// Ids that stand more than once in the file, each named once.
std::vector<std::string> duplicateIds(const CatalogFile& file);

// What keeps a translated catalog from matching its English one: ids missing
// from the translation, ids English lacks, and texts whose placeholders differ
// in kind or order (the named ones may swap places). An English id entered
// twice counts by its last text.
std::vector<std::string> compareWithEnglish(const CatalogFile& english, const CatalogFile& translated);

#endif

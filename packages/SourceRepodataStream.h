#ifndef PACKAGES_SOURCEREPODATASTREAM_H
#define PACKAGES_SOURCEREPODATASTREAM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <tinyxml.h>

#include "common/error.h"

// The gzip layer of a list failed (not gzip, corrupt, cut short); the
// caller adds its own line and classification.
class DecompressError : public error {
public:
    DecompressError() : error() {}
};

// Reads a big XML list (a repository's primary or file list) one child
// element of the root at a time: each child becomes a small TinyXML
// document of its own, so memory stays bounded by the largest child while
// the rows and columns of its nodes and of parse errors are those of the
// whole file. Errors are the XML layer's: tinybind::err -1 for a missing
// file, tinybind::parse_err for malformed XML, tinybind::err 1 for a root of
// another name.
class XmlElementStream {
public:
    // gzip: the file is gzip-compressed and decompressed while it is read;
    // a file that is not gzip then throws DecompressError.
    XmlElementStream(const std::string& path, bool gzip);
    ~XmlElementStream();
    XmlElementStream(const XmlElementStream&) = delete;
    XmlElementStream& operator=(const XmlElementStream&) = delete;

    // Reads up to the root's start tag; the root must have that name
    // unless it is empty. Returns the root's name.
    std::string readRoot(const std::string& expected);
    // The next child element of the root, valid until the next call; null
    // after the root's end tag. keepWhiteSpace: the child's texts are read
    // as they stand instead of condensed. skip: null, or a null-terminated
    // list of element names left out of the child's document wherever they
    // occur in it (elements the reader does not use; their markup must
    // still nest properly).
    TiXmlElement* next(bool keepWhiteSpace = false, const char* const* skip = nullptr);
    // The same in two steps, for a reader of its own: advance finds the
    // next child (false after the root's end tag), text gives a copy of it,
    // NUL-terminated, with the elements named in skip left out, each as
    // one blank (the caller may write into the copy), and element parses
    // it as next does. Both stay valid until the next advance.
    bool advance(const char* const* skip = nullptr);
    std::vector<char>& text();
    TiXmlElement* element(bool keepWhiteSpace = false);
    // Where the current child starts, as " (line R column C)".
    std::string childPosition() const;
    const std::string& path() const { return file; }

private:
    std::string file;
    bool gzip;
    void* gz;
    FILE* plain;
    bool eof;
    std::vector<char> buf;
    size_t pos;     // scanning position in buf
    size_t filled;  // bytes of buf holding data
    // Row and column (0-based, counted as TinyXML counts them) at buf[counted].
    size_t counted;
    int row;
    int col;
    bool rootOpen;
    bool finished;
    int rootRow;
    int rootCol;
    TiXmlDocument doc;
    // Spans of buf left out of the current child, and the text handed to
    // TinyXML in their place.
    std::vector<std::pair<size_t, size_t> > skipped;
    std::string fragment;
    // The text as TinyXML reads it, with its zero bytes after the end.
    std::string padded;
    // The current child: buf[childStart, childEnd).
    size_t childStart;
    size_t childEnd;
    std::vector<char> childText; // NUL-terminated

    bool fill(size_t keepFrom);
    void advanceTo(size_t index);
    size_t tagEnd(size_t start, int& kind);
    size_t findElementEnd(size_t start, size_t firstTagEnd, const char* const* skip);
    [[noreturn]] void parseError(size_t from, size_t to);
    [[noreturn]] void parseErrorAt(int id, int atRow, int atCol);
    [[noreturn]] void throwDocumentError(const TiXmlDocument& d);
    [[noreturn]] void throwTooDeep();
    void parseFragment(size_t from, size_t to, bool keepWhiteSpace);
    void parseText(std::string_view text, bool keepWhiteSpace);
    int columnAt(size_t from, size_t index) const;
};

#endif

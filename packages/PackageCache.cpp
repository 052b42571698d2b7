// Reader of the package cache text format: one tag character, a colon and a
// value per line; a record ends with "X:".
//
// Lists of tens of thousands of packages go through here: lines are cut in
// place in the read buffer, values are passed on as pointer and length, and
// the buffers and lists of one record are kept for the next.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(__SSE2__) && defined(__GLIBC__)
#define CACHE_LINE_WORDS 1
#include <emmintrin.h>
#endif

#include "common/Log.h"
#include "common/error.h"
#include "common/StringUtils.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/ObjectPool.h"
#include "packages/Package.h"
#include "packages/RequirementTable.h"

namespace {

// Single tags, in the order the missing-version record lists them.
constexpr char SINGLE_TAGS[] = "ABEFLMNSVfs";
constexpr size_t SINGLE_COUNT = sizeof(SINGLE_TAGS) - 1;

// What a tag character stands for: the index of a single tag, or one of these.
enum TagKind : signed char { OTHER = -1, REQUIRE = -2, PROVIDE = -3, CONFLICT = -4, OBSOLETE = -5, END = -6 };

struct TagTable {
    signed char kind[256];

    constexpr TagTable() : kind()
    {
        for (int i = 0; i < 256; ++i)
            kind[i] = OTHER;
        for (size_t i = 0; i < SINGLE_COUNT; ++i)
            kind[static_cast<unsigned char>(SINGLE_TAGS[i])] = static_cast<signed char>(i);
        kind[static_cast<unsigned char>('R')] = REQUIRE;
        kind[static_cast<unsigned char>('P')] = PROVIDE;
        kind[static_cast<unsigned char>('C')] = CONFLICT;
        kind[static_cast<unsigned char>('O')] = OBSOLETE;
        kind[static_cast<unsigned char>('X')] = END;
    }
};

constexpr TagTable TAGS;

constexpr int singleIndex(char tag)
{
    return TAGS.kind[static_cast<unsigned char>(tag)];
}

error cacheError(const char* id)
{
    return error(1, 1, 1, 3) << Messages().getMessage(id);
}

bool isCSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Whole lines, whatever their length: a long path must not turn the rest of
// its line into a line of its own. A line is trimmed in the buffer and ends
// at its first NUL, as the C-string trimming of the format has it.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { std::free(data); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    char* text = nullptr;  // NUL-terminated
    size_t length = 0;

    bool read(FILE* file)
    {
        ssize_t n = readLine(file);
        if (n < 0)
            return false;
        char* begin = data;
        char* end = data + cutAtNul(static_cast<size_t>(n));
        while (begin < end && isCSpace(static_cast<unsigned char>(*begin)))
            ++begin;
        while (end > begin && isCSpace(static_cast<unsigned char>(end[-1])))
            --end;
        *end = '\0';
        text = begin;
        length = static_cast<size_t>(end - begin);
        return true;
    }

    void removeNone()
    {
        if (!mayHoldNone)
            return;
        size_t at = find(0);
        while (at != NOT_FOUND) {
            std::memmove(text + at, text + at + 6, length - at - 6 + 1);
            length -= 6;
            // Removing one may close up another around it.
            at = find(at >= 5 ? at - 5 : 0);
        }
    }

    void checkShape() const
    {
        if (length < 2)
            throw cacheError("err_cache_shortline");
        if (text[1] != ':')
            throw cacheError("err_cache_semicolon");
    }

    // The text behind the colon with leading white space skipped (the
    // program keeps the C locale, where that is isspace).
    const char* value() const
    {
        const char* v = text + 2;
        while (*v && isCSpace(static_cast<unsigned char>(*v)))
            ++v;
        return v;
    }
    size_t valueLength(const char* v) const { return length - static_cast<size_t>(v - text); }

    std::string whole() const { return std::string(text, length); }

private:
    static const size_t NOT_FOUND = static_cast<size_t>(-1);
    static const size_t WORD = 16;

    size_t find(size_t from) const
    {
        const char* end = text + length;
        for (const char* p = text + from; (p = static_cast<const char*>(std::memchr(p, '(', static_cast<size_t>(end - p)))); ++p)
            if (end - p >= 6 && std::memcmp(p, "(none)", 6) == 0)
                return static_cast<size_t>(p - text);
        return NOT_FOUND;
    }

    // One line with its newline, as getline gives it. With glibc the line
    // is taken straight from the stream's buffer: a cache of tens of
    // thousands of records is a million short lines, and getline's own
    // work per call costs more than the copy.
    ssize_t readLine(FILE* file)
    {
#ifdef __GLIBC__
        size_t used = 0;
        for (;;) {
            char* at = file->_IO_read_ptr;
            const size_t ready = at < file->_IO_read_end ? static_cast<size_t>(file->_IO_read_end - at) : 0;
            const char* newline = ready ? static_cast<const char*>(std::memchr(at, '\n', ready)) : nullptr;
            const size_t taken = newline ? static_cast<size_t>(newline - at) + 1 : ready;
            append(used, at, taken);
            file->_IO_read_ptr = at + taken;
            if (newline)
                break;
            // The buffer is used up: refill it through the stream.
            int c = std::getc(file);
            if (c == EOF) {
                if (used == 0 || std::ferror(file))
                    return -1;
                break;
            }
            const char one = static_cast<char>(c);
            append(used, &one, 1);
            if (one == '\n')
                break;
        }
        data[used] = '\0';
        return static_cast<ssize_t>(used);
#else
        return ::getline(&data, &capacity, file);
#endif
    }

    void append(size_t& used, const char* bytes, size_t count)
    {
        if (used + count + WORD > capacity) {
            size_t grown = capacity ? capacity : 256;
            while (grown < used + count + WORD)
                grown *= 2;
            char* bigger = static_cast<char*>(std::realloc(data, grown));
            if (!bigger)
                throw std::bad_alloc();
            // The room behind a line is read whole; it holds no stray bytes.
            std::memset(bigger + capacity, 0, grown - capacity);
            data = bigger;
            capacity = grown;
        }
        // A stream not read yet has no buffer at all.
        if (count == 0)
            return;
        std::memcpy(data + used, bytes, count);
        used += count;
    }

    // Where the line's first NUL is (or its length), noting whether a '('
    // comes before it. One pass for both: the checks of a million short
    // lines cost more in calls than in bytes. The buffer holds WORD bytes of
    // room behind the line, so whole words may be read.
    size_t cutAtNul(size_t n)
    {
        bool paren = false;
        size_t at = 0;
#ifdef CACHE_LINE_WORDS
        const __m128i nul = _mm_setzero_si128();
        const __m128i open = _mm_set1_epi8('(');
        for (; at < n; at += WORD) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            unsigned nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, nul)));
            const unsigned opens = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, open)));
            if (n - at < WORD)
                nuls |= 1u << (n - at);
            if (nuls) {
                const unsigned first = static_cast<unsigned>(__builtin_ctz(nuls));
                paren = paren || (opens & ((1u << first) - 1)) != 0;
                mayHoldNone = paren;
                return at + first;
            }
            paren = paren || opens != 0;
        }
#else
        for (; at < n && data[at] != '\0'; ++at)
            paren = paren || data[at] == '(';
#endif
        mayHoldNone = paren;
        return at;
    }

    char* data = nullptr;
    size_t capacity = 0;
    bool mayHoldNone = false;
};

// A digest in the text is the source's data: a malformed one is the
// source's error, not the program's.
template <typename Read>
void readDigest(Read read)
{
    try {
        read();
    } catch (error& e) {
        e.e_class = ERR_REPOSITORY;
        e.rep = 1;
        e.sys = 1;
        e.supp = 3;
        throw;
    }
}

// parseNumber, without its copies for the plain digits every record has.
int32_t number(const std::string& text)
{
    if (text.empty() || text.size() > 9)
        return static_cast<int32_t>(parseNumber(text));
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return static_cast<int32_t>(parseNumber(text));
        value = value * 10 + (c - '0');
    }
    return value;
}

// A record's entries gather in a plain vector, which is cheaper to fill
// than a package's list, and go over at their final count.
typedef std::vector<dependency_ptr> Gathered;

void moveInto(dependencies_t& into, Gathered& from)
{
    into.reserve(into.size() + from.size());
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

// Buffers of one thread, kept between records.
struct Scratch {
    LineBuffer line;
    LineBuffer sub;
    std::string values[SINGLE_COUNT];
    bool seen[SINGLE_COUNT];
    std::string versionText, fileName, mode, digest;
    Gathered requires, provides, conflicts, obsoletes;

    void start()
    {
        for (size_t i = 0; i < SINGLE_COUNT; ++i) {
            values[i].clear();
            seen[i] = false;
        }
        clearLists();
    }

    void clearLists()
    {
        requires.clear();
        provides.clear();
        conflicts.clear();
        obsoletes.clear();
    }
};

Scratch& scratch()
{
    thread_local Scratch kept;
    return kept;
}

class RecordReader {
public:
    RecordReader(FILE* file, int* counter, RequirementTable* requirements)
        : file(file), counter(counter), requirements(requirements), s(scratch())
    {
    }

    Package* read()
    {
        s.start();
        // A failed record leaves nothing behind in the kept lists.
        struct Clear {
            Scratch& s;
            ~Clear() { s.clearLists(); }
        } clear{s};
        for (;;) {
            if (!s.line.read(file)) {
                Log::stream(1, true) << "createFromCache(): package must terminated with 'X'";
                throw cacheError("err_cache_unexpend");
            }
            ++*counter;
            if (s.line.length != 0 && s.line.text[0] == '#')
                continue;
            s.line.removeNone();
            current = &s.line;
            try {
                if (handle())
                    return finish();
            } catch (error& e) {
                e.newline() << "Error in Package::createFromCache: input line  " << *counter << ": "
                            << current->whole();
                throw;
            }
        }
    }

private:
    FILE* file;
    int* counter;
    RequirementTable* requirements;
    Scratch& s;
    // The line being handled, for the error context.
    const LineBuffer* current = nullptr;
    std::unique_ptr<Package> package;

    const std::string& tag(char t) const { return s.values[singleIndex(t)]; }

    // True at the end of the record.
    bool handle()
    {
        const LineBuffer& line = s.line;
        line.checkShape();
        char t = line.text[0];
        int kind = singleIndex(t);
        if (kind >= 0) {
            keepSingle(kind);
            return false;
        }
        const char* value;
        size_t length;
        switch (kind) {
        case REQUIRE:
            make();
            value = line.value();
            length = line.valueLength(value);
            if (length != 0 && !(length >= 7 && std::memcmp(value, "rpmlib(", 7) == 0))
                s.requires.push_back(requirements ? requirements->take(value, length)
                                                  : package->makeDependency(value, length));
            return false;
        case CONFLICT:
        case OBSOLETE:
            make();
            value = line.value();
            length = line.valueLength(value);
            if (length != 0)
                (kind == CONFLICT ? s.conflicts : s.obsoletes).push_back(package->makeBareDependency(value, length));
            return false;
        case PROVIDE:
            make();
            value = line.value();
            readProvide(value, line.valueLength(value));
            return false;
        case END:
            make();
            return true;
        default:
            Log::stream(0, true) << "Warning: unknow tag in cache, whole line is: " << line.text << "'";
            return false;
        }
    }

    void keepSingle(int index)
    {
        const LineBuffer& line = s.line;
        if (package) {
            Log::stream(1, true)
                << "Invalid cache format: multi-occured fields mixed with single-occured fields";
            Log::stream(2, true) << "Error in Package::createFromCache: input line  " << *counter << ":"
                                 << line.text;
            throw cacheError("err_cache_descend");
        }
        if (!s.values[index].empty()) {
            Log::stream(1, true) << "Invalid cache format: tag '" << line.text[0]
                                 << "' occured twice, second in '" << line.text << "'";
            throw cacheError("err_cache_multitag");
        }
        const char* value = line.value();
        s.values[index].assign(value, line.valueLength(value));
        s.seen[index] = true;
    }

    // text stays in the main line's buffer while the sub-lines are read.
    void readProvide(const char* text, size_t length)
    {
        s.mode.clear();
        s.digest.clear();
        for (;;) {
            int next = std::getc(file);
            if (next == EOF)
                throw cacheError("err_cache_descend");
            std::ungetc(next, file);
            if (next != 'm' && next != '5')
                break;
            s.sub.read(file);
            ++*counter;
            s.sub.removeNone();
            current = &s.sub;
            s.sub.checkShape();
            const char* value = s.sub.value();
            (next == 'm' ? s.mode : s.digest).assign(value, s.sub.valueLength(value));
        }
        // An empty provide is dropped, as empty requirements are.
        if (length == 0)
            return;
        // Errors of the provide itself name the last line read, like the others.
        if (!s.mode.empty() || !s.digest.empty()) {
            int32_t mode = s.mode.empty() ? 0 : number(s.mode);
            readDigest([&] {
                s.provides.push_back(newBareDependency<DependencyFile>(text, length, mode, s.digest, package.get()));
            });
        } else {
            // A path without sub-lines is a named provide.
            s.provides.push_back(newBareDependency<DependencyLogical>(text, length, package.get()));
        }
    }

    void make()
    {
        if (package)
            return;
        static const std::string nameless("nameless");
        static const std::string all("all");
        const std::string& name = tag('N').empty() ? nameless : tag('N');
        if (tag('V').empty()) {
            std::string listed;
            for (size_t i = 0; i < SINGLE_COUNT; ++i)
                if (s.seen[i] || std::strchr("FNEVLA", SINGLE_TAGS[i]))
                    listed += std::string(" '") + SINGLE_TAGS[i] + "=" + s.values[i] + "'";
            Log::stream(1, true) << listed;
            throw cacheError("err_cache_pkgvers");
        }
        std::string& versionText = s.versionText;
        versionText.clear();
        if (!tag('E').empty()) {
            versionText += tag('E');
            versionText += ':';
        }
        versionText += tag('V');
        if (!tag('L').empty()) {
            versionText += '-';
            versionText += tag('L');
        }
        const std::string* fileName = &tag('F');
        if (fileName->empty()) {
            s.fileName = "dummy_filename_";
            s.fileName += name;
            s.fileName += '-';
            s.fileName += versionText;
            s.fileName += ".rpm";
            fileName = &s.fileName;
        }

        package.reset(createPackageObject(name, versionText, *fileName,
                                          tag('A').empty() ? all : tag('A')));
        if (!tag('f').empty())
            package->installTime = number(tag('f'));
        if (!tag('B').empty())
            package->setBuildTime(static_cast<uint32_t>(number(tag('B'))));
        if (!tag('s').empty())
            package->size = number(tag('s'));
        if (!tag('M').empty())
            readDigest([&] { package->setMd5FromHex(tag('M').c_str()); });
    }

    // The lists go to the package at their final size.
    Package* finish()
    {
        moveInto(package->requires, s.requires);
        moveInto(package->provides, s.provides);
        moveInto(package->conflicts, s.conflicts);
        moveInto(package->obsoletes, s.obsoletes);
        return package.release();
    }
};

} // namespace

Package* Package::createFromCache(FILE* file, int* lineCounter, RequirementTable* requirements)
{
    int ignored = 0;
    RecordReader record(file, lineCounter ? lineCounter : &ignored, requirements);
    return record.read();
}

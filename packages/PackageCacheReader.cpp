// Reader of the package cache text format: one tag character, a colon and a
// value per line; a record ends with "X:".
//
// Lists of tens of thousands of packages go through here: lines are cut in
// place in the read buffer, values are passed on as pointer and length, and
// the buffers and lists of one record are kept for the next.
#include "packages/PackageCacheReader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/Log.h"
#include "common/error.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"
#include "packages/RequirementTable.h"
#include "packages/SharedVersions.h"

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

// A line as the records see it: trimmed, cut at its first NUL (as the
// C-string trimming of the format has it), NUL-terminated in its buffer.
struct Line {
    char* text = nullptr;
    size_t length = 0;
    // Before "(none)" was taken out of it.
    bool comment = false;
    // The StringPool::hash of value(), where it is taken already.
    const uint32_t* valueHash = nullptr;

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
};

// Trims the bytes at begin, cut at their first NUL (nulAt), in place: the
// line that is left.
Line trimmed(char* begin, size_t nulAt)
{
    char* end = begin + nulAt;
    while (begin < end && isCSpace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && isCSpace(static_cast<unsigned char>(end[-1])))
        --end;
    *end = '\0';
    Line line;
    line.text = begin;
    line.length = static_cast<size_t>(end - begin);
    line.comment = line.length != 0 && line.text[0] == '#';
    return line;
}

// Takes every "(none)" out of the line, in place.
void removeNone(Line& line)
{
    auto find = [&line](size_t from) -> char* {
        char* end = line.text + line.length;
        for (char* p = line.text + from; (p = static_cast<char*>(std::memchr(p, '(', static_cast<size_t>(end - p)))); ++p)
            if (end - p >= 6 && std::memcmp(p, "(none)", 6) == 0)
                return p;
        return nullptr;
    };
    char* at = find(0);
    while (at) {
        const size_t offset = static_cast<size_t>(at - line.text);
        std::memmove(at, at + 6, line.length - offset - 6 + 1);
        line.length -= 6;
        // Removing one may close up another around it.
        at = find(offset >= 5 ? offset - 5 : 0);
    }
}

// The bytes at data as a line, up to nulAt: their first NUL or newline;
// paren where a '(' may be among them.
inline Line cutLine(char* data, size_t nulAt, bool paren)
{
    Line line = trimmed(data, nulAt);
    if (paren)
        removeNone(line);
    return line;
}

// Whole lines of a stream, whatever their length: a long path must not turn
// the rest of its line into a line of its own.
class LineBuffer {
public:
    LineBuffer() = default;
    ~LineBuffer() { std::free(data); }
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    bool read(FILE* file, Line& line)
    {
        const ssize_t n = ::getline(&data, &capacity, file);
        if (n < 0)
            return false;
        line = cutLine(data, strnlen(data, static_cast<size_t>(n)), true);
        return true;
    }

private:
    char* data = nullptr;
    size_t capacity = 0;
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

// The value of a single tag: in its line's buffer where that stays to the
// record's end, else in a copy.
struct Value {
    const char* text = "";
    size_t length = 0;

    bool empty() const { return length == 0; }
    std::string str() const { return std::string(text, length); }
};

// parseNumber, without its copies for the plain digits every record has.
int32_t number(const char* text, size_t length)
{
    if (length == 0 || length > 9)
        return static_cast<int32_t>(parseNumber(std::string(text, length)));
    int32_t value = 0;
    for (const char* c = text; c != text + length; ++c) {
        if (*c < '0' || *c > '9')
            return static_cast<int32_t>(parseNumber(std::string(text, length)));
        value = value * 10 + (*c - '0');
    }
    return value;
}

int32_t number(const Value& value)
{
    return number(value.text, value.length);
}

// A record's entries gather in a plain vector, which is cheaper to fill
// than a package's list, and go over at their final count.
typedef std::vector<dependency_ptr> Gathered;

void moveInto(dependencies_t& into, Gathered& from)
{
    // Most records have no conflicts and no obsoletes.
    if (from.empty())
        return;
    into.reserve(into.size() + from.size());
    into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    from.clear();
}

// Buffers of one thread, kept between records.
struct Scratch {
    LineBuffer line;
    LineBuffer sub;
    Value values[SINGLE_COUNT];
    std::string copies[SINGLE_COUNT];
    bool seen[SINGLE_COUNT];
    std::string name, arch, versionText, fileName, mode, digest;
    uint32_t versionHash = 0; // of versionText
    Gathered requires, provides, conflicts, obsoletes;

    void start()
    {
        for (size_t i = 0; i < SINGLE_COUNT; ++i) {
            values[i] = Value();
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

// The lines of one record read from a stream, which is left just behind
// the record's last line.
class StreamLines {
public:
    // A line's text is overwritten by the next line.
    static const bool KEEPS_LINES = false;

    explicit StreamLines(FILE* file) : file(file) {}

    // The next line; a provide's sub-lines go to a buffer of their own, as
    // the provide's text stays in use while they are read.
    bool next(Line& line, bool sub) { return (sub ? scratch().sub : scratch().line).read(file, line); }

    // The first byte of the next line as it stands, untrimmed, or EOF.
    int peek()
    {
        int c = std::getc(file);
        std::ungetc(c, file);
        return c;
    }

private:
    FILE* file;
};

} // namespace

// The lines of a whole list, read into one buffer a block at a time and
// cut in place a record at a time: a record's lines stay where they are
// until the next record is cut.
class PackageCacheReader::ListLines {
public:
    static const bool KEEPS_LINES = true;

    ListLines(FILE* file, size_t blockSize) : file(file), blockSize(blockSize ? blockSize : 1) {}
    ~ListLines() { std::free(data); }
    ListLines(const ListLines&) = delete;
    ListLines& operator=(const ListLines&) = delete;

    // Cuts the next record's lines, past the blank lines before it, up to
    // its end ('X') or the end of the text; false where only blank lines
    // were left.
    bool cutRecord()
    {
        lines.clear();
        at = 0;
        recordStart = scan;
        for (Cut cut; cutNext(cut);) {
            if (lines.empty() && cut.blank) {
                recordStart = scan;
                continue;
            }
            lines.push_back(cut);
            if (data[cut.offset] == 'X')
                break;
        }
        return !lines.empty();
    }

    bool next(Line& line, bool)
    {
        if (at == lines.size())
            return false;
        const Cut& cut = lines[at++];
        line.text = data + cut.offset;
        line.length = cut.length;
        line.comment = cut.comment;
        line.valueHash = cut.hashed ? &cut.valueHash : nullptr;
        return true;
    }

    // The first byte of the next line as it stands, untrimmed, or EOF.
    int peek() const { return at == lines.size() ? EOF : static_cast<unsigned char>(lines[at].first); }

    // Asks for the table slots that the record's name, version pieces,
    // provides and requirements look up as its package is made: most are
    // texts met for the first time or long ago, so each lookup would
    // otherwise wait for memory in turn. A requirement's hash is kept for
    // its lookup, which goes through the requirement table and the table
    // of recent texts.
    void prefetchRecord(const RequirementTable* requirements)
    {
        const StringPool& names = StringPool::instance();
        for (Cut& cut : lines) {
            cut.hashed = false;
            Line line;
            line.text = data + cut.offset;
            line.length = cut.length;
            if (line.length < 3 || line.text[1] != ':')
                continue;
            const char* value = line.value();
            const size_t length = line.valueLength(value);
            switch (line.text[0]) {
            case 'N':
            case 'V':
            case 'L':
            case 'P':
                names.prefetch(StringPool::hash(value, length));
                break;
            case 'R':
                if (requirements) {
                    cut.valueHash = StringPool::hash(value, length);
                    cut.hashed = true;
                    requirements->prefetch(cut.valueHash);
                    DependencyLogical::prefetchRecent(cut.valueHash);
                }
                break;
            default:
                break;
            }
        }
    }

private:
    // A line as offsets into the buffer, which moves while a record is cut.
    struct Cut {
        size_t offset;
        uint32_t length;
        char first; // untrimmed, '\n' for an empty line
        bool comment;
        // White space only: skipped, uncounted, before a record.
        bool blank;
        bool hashed; // valueHash is taken
        uint32_t valueHash;
    };

    // Cuts the line at scan; false at the end of the text.
    bool cutNext(Cut& cut)
    {
        char* newline;
        for (;;) {
            if (scan < size && (newline = static_cast<char*>(std::memchr(data + scan, '\n', size - scan))))
                break;
            if (atEnd) {
                if (scan == size)
                    return false;
                newline = data + size; // the last line has no newline
                break;
            }
            refill();
        }
        char* const begin = data + scan;
        const size_t n = static_cast<size_t>(newline - begin);
        const size_t nulAt = noNulBefore >= scan + n ? n : strnlen(begin, n);
        // One search finds the next '(' for all the lines before it.
        if (noParenBefore < scan + n) {
            const void* paren = std::memchr(begin, '(', size - scan);
            noParenBefore = paren ? static_cast<size_t>(static_cast<const char*>(paren) - data) : size;
        }
        cut.first = n ? begin[0] : '\n';
        Line line = trimmed(begin, nulAt);
        // White space only, as the reader of one record skips it: a line
        // that "(none)" alone fills is a record's (short) first line.
        cut.blank = line.length == 0 && nulAt == n;
        if (noParenBefore < scan + n)
            removeNone(line);
        cut.offset = static_cast<size_t>(line.text - data);
        cut.length = static_cast<uint32_t>(line.length);
        cut.comment = line.comment;
        scan = std::min(scan + n + 1, size);
        return true;
    }

    // Reads a block more. The record being cut moves to the start of the
    // buffer first: its lines are offsets, so nothing else needs to know.
    void refill()
    {
        if (recordStart) {
            std::memmove(data, data + recordStart, size - recordStart);
            for (Cut& cut : lines)
                cut.offset -= recordStart;
            size -= recordStart;
            scan -= recordStart;
            noNulBefore = noNulBefore > recordStart ? noNulBefore - recordStart : 0;
            noParenBefore = noParenBefore > recordStart ? noParenBefore - recordStart : 0;
            recordStart = 0;
        }
        if (capacity - size < blockSize)
            grow(size + blockSize);
        const size_t got = std::fread(data + size, 1, blockSize, file);
        // A signal cuts a read short, not the list: the next refill reads
        // on. Taken for the end, it would leave the writer of a pipe
        // blocked for good while its reader waits for it to exit.
        if (got < blockSize && std::ferror(file) && errno == EINTR)
            std::clearerr(file);
        // A read error ends the list as the end of the stream does.
        else if (got == 0)
            atEnd = true;
        // Most lists hold no NUL at all: one look at the block spares each
        // of its lines its own.
        if (noNulBefore == size && got && !std::memchr(data + size, '\0', got))
            noNulBefore = size + got;
        size += got;
    }

    void grow(size_t wanted)
    {
        size_t grown = std::max<size_t>(capacity, 256);
        while (grown < wanted)
            grown *= 2;
        // One more byte is there to end a last line that has no newline.
        char* bigger = static_cast<char*>(std::realloc(data, grown + 1));
        if (!bigger)
            throw std::bad_alloc();
        data = bigger;
        capacity = grown;
    }

    FILE* file;
    const size_t blockSize;
    char* data = nullptr;
    size_t capacity = 0; // one byte more is there
    size_t size = 0;
    size_t scan = 0; // the first byte not cut
    size_t recordStart = 0; // the first byte of the record being cut
    size_t noNulBefore = 0; // the bytes before hold no NUL
    size_t noParenBefore = 0; // the bytes from scan up to here hold no '('
    bool atEnd = false;
    std::vector<Cut> lines; // of the record being read
    size_t at = 0;
};

namespace {

// Reads one record.
template <typename Lines>
class RecordReader {
public:
    RecordReader(Lines& lines, int* counter, RequirementTable* requirements)
        : lines(lines), counter(counter), requirements(requirements), s(scratch())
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
            if (!lines.next(line, false)) {
                Log::stream(1, true) << "createFromCache(): package must terminated with 'X'";
                throw cacheError("err_cache_unexpend");
            }
            ++*counter;
            if (line.comment)
                continue;
            current = &line;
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
    Lines& lines;
    int* counter;
    RequirementTable* requirements;
    Scratch& s;
    Line line;
    Line sub;
    // The line being handled, for the error context.
    const Line* current = nullptr;
    std::unique_ptr<Package> package;

    const Value& tag(char t) const { return s.values[singleIndex(t)]; }

    // True at the end of the record.
    bool handle()
    {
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
            if (length == 0 || (length >= 7 && std::memcmp(value, "rpmlib(", 7) == 0))
                return false;
            s.requires.push_back(requirements ? requirements->take(value, length, line.valueHash)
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
            Log::stream(0, true) << "Warning: unknown tag in cache, whole line is: " << line.text << "'";
            return false;
        }
    }

    void keepSingle(int index)
    {
        if (package) {
            Log::stream(1, true) << "Invalid cache format: multi-occurring fields mixed with single-occurring fields";
            Log::stream(2, true) << "Error in Package::createFromCache: input line  " << *counter << ":" << line.text;
            throw cacheError("err_cache_descend");
        }
        if (!s.values[index].empty()) {
            Log::stream(1, true) << "Invalid cache format: tag '" << line.text[0] << "' occurred twice, second in '"
                                 << line.text << "'";
            throw cacheError("err_cache_multitag");
        }
        const char* value = line.value();
        const size_t length = line.valueLength(value);
        if (!Lines::KEEPS_LINES) {
            s.copies[index].assign(value, length);
            value = s.copies[index].c_str();
        }
        s.values[index] = Value{value, length};
        s.seen[index] = true;
    }

    // text stays in the main line's buffer while the sub-lines are read.
    void readProvide(const char* text, size_t length)
    {
        s.mode.clear();
        s.digest.clear();
        for (;;) {
            const int next = lines.peek();
            if (next == EOF)
                throw cacheError("err_cache_descend");
            if (next != 'm' && next != '5')
                break;
            lines.next(sub, true);
            ++*counter;
            current = &sub;
            sub.checkShape();
            const char* value = sub.value();
            (next == 'm' ? s.mode : s.digest).assign(value, sub.valueLength(value));
        }
        // An empty provide is dropped, as empty requirements are.
        if (length == 0)
            return;
        // Errors of the provide itself name the last line read, like the others.
        if (!s.mode.empty() || !s.digest.empty()) {
            int32_t mode = s.mode.empty() ? 0 : number(s.mode.data(), s.mode.size());
            readDigest([&] {
                s.provides.push_back(newBareDependency<DependencyFile>(text, length, mode, s.digest, package.get()));
            });
        } else if (isOwnProvide(text, length)) {
            s.provides.push_back(newBareDependency<DependencyLogical>(s.name.data(), s.name.size(),
                                                                      s.versionText.data(), s.versionText.size(),
                                                                      s.versionHash, *package->version,
                                                                      package.get()));
        } else {
            // A path without sub-lines is a named provide.
            s.provides.push_back(
                newBareDependency<DependencyLogical>(text, length, package.get(), nullptr, DependencyLogical::ONCE));
        }
    }

    // "name = version" of the record's own name and version, which parses
    // to those two where neither holds a blank.
    bool isOwnProvide(const char* text, size_t length) const
    {
        const std::string& name = s.name;
        const std::string& version = s.versionText;
        return !name.empty() && !version.empty() && length == name.size() + 3 + version.size() &&
               std::memcmp(text, name.data(), name.size()) == 0 && std::memcmp(text + name.size(), " = ", 3) == 0 &&
               std::memcmp(text + name.size() + 3, version.data(), version.size()) == 0 &&
               !std::memchr(name.data(), ' ', name.size()) && !std::memchr(version.data(), ' ', version.size());
    }

    void make()
    {
        if (package)
            return;
        std::string& name = s.name;
        if (tag('N').empty())
            name = "nameless";
        else
            name.assign(tag('N').text, tag('N').length);
        if (tag('V').empty()) {
            std::string listed;
            for (size_t i = 0; i < SINGLE_COUNT; ++i)
                if (s.seen[i] || std::strchr("FNEVLA", SINGLE_TAGS[i]))
                    listed += std::string(" '") + SINGLE_TAGS[i] + "=" + s.values[i].str() + "'";
            Log::stream(1, true) << listed;
            throw cacheError("err_cache_pkgvers");
        }
        std::string& versionText = s.versionText;
        versionText.clear();
        if (!tag('E').empty()) {
            versionText.append(tag('E').text, tag('E').length);
            versionText += ':';
        }
        versionText.append(tag('V').text, tag('V').length);
        if (!tag('L').empty()) {
            versionText += '-';
            versionText.append(tag('L').text, tag('L').length);
        }
        // The package's provide of itself looks its version up in the
        // shared versions: asked for now, the slot comes while the package
        // is made.
        s.versionHash = StringPool::hash(versionText.data(), versionText.size());
        SharedVersions::instance().prefetch(s.versionHash);
        std::string& fileName = s.fileName;
        if (tag('F').empty()) {
            fileName = "dummy_filename_";
            fileName += name;
            fileName += '-';
            fileName += versionText;
            fileName += ".rpm";
        } else {
            fileName.assign(tag('F').text, tag('F').length);
        }
        if (tag('A').empty())
            s.arch = "all";
        else
            s.arch.assign(tag('A').text, tag('A').length);

        package.reset(createPackageObject(name, versionText, fileName, s.arch));
        if (!tag('f').empty())
            package->installTime = number(tag('f'));
        if (!tag('B').empty())
            package->setBuildTime(static_cast<uint32_t>(number(tag('B'))));
        if (!tag('s').empty())
            package->size = number(tag('s'));
        // The value ends at its line's end, so the text is a C string.
        if (!tag('M').empty())
            readDigest([&] { package->setMd5FromHex(tag('M').text); });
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
    StreamLines lines(file);
    RecordReader<StreamLines> record(lines, lineCounter ? lineCounter : &ignored, requirements);
    return record.read();
}

PackageCacheReader::PackageCacheReader(FILE* file, RequirementTable* requirements, size_t blockSize)
    : requirements(requirements)
{
    // A list names a new text in about every 160 bytes, a new version of a
    // dependency in every 640: room for them is made at once. A short
    // file's buffer is no larger than the file.
    struct stat about;
    if (fstat(fileno(file), &about) == 0 && S_ISREG(about.st_mode)) {
        const size_t size = static_cast<size_t>(about.st_size);
        DependencyLogical::reserveTables(size / 160, size / 640);
        blockSize = std::min(blockSize, size + 1);
    }
    input.reset(new ListLines(file, blockSize));
}

PackageCacheReader::~PackageCacheReader() = default;

Package* PackageCacheReader::next()
{
    if (failure)
        std::rethrow_exception(failure);
    try {
        if (!input->cutRecord())
            return nullptr;
        input->prefetchRecord(requirements);
        RecordReader<ListLines> record(*input, &counter, requirements);
        return record.read();
    } catch (...) {
        // The list ends in its error, as often as it is read on.
        failure = std::current_exception();
        throw;
    }
}

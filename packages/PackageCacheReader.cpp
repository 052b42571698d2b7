// Reader of the package cache text format: one tag character, a colon and a
// value per line; a record ends with "X:".
//
// Lists of tens of thousands of packages go through here: lines are cut in
// place in the read buffer, values are passed on as pointer and length, and
// the buffers and lists of one record are kept for the next. A whole list
// (PackageCacheReader) is read in blocks, which worker threads read and cut
// into lines, whose records a namer thread reads and whose dependencies the
// caller's thread makes, each a few blocks behind the one before.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__) && defined(__GLIBC__)
#define CACHE_LINE_WORDS 1
#include <emmintrin.h>
#endif

#include "common/Log.h"
#include "common/MappedMemory.h"
#include "common/error.h"
#include "common/StringPool.h"
#include "common/StringUtils.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/ObjectPool.h"
#include "packages/Package.h"
#include "packages/PackageCacheReader.h"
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

constexpr bool isDependencyTag(char tag)
{
    return singleIndex(tag) <= REQUIRE && singleIndex(tag) >= OBSOLETE;
}

error cacheError(const char* id)
{
    return error(1, 1, 1, 3) << Messages().getMessage(id);
}

bool isCSpace(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes that may be read whole behind a line's end.
const size_t WORD = 16;

// Where the first NUL of the n bytes at data is (or n), noting whether a '('
// comes before it. One pass for both: the checks of a million short lines
// cost more in calls than in bytes. WORD bytes behind the n must be
// readable, so that whole words may be read.
size_t cutAtNul(const char* data, size_t n, bool& paren)
{
    paren = false;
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
            return at + first;
        }
        paren = paren || opens != 0;
    }
#else
    for (; at < n && data[at] != '\0'; ++at)
        paren = paren || data[at] == '(';
#endif
    return at;
}

struct CutLine;

// A line as the records see it: trimmed, cut at its first NUL (as the
// C-string trimming of the format has it), NUL-terminated in its buffer.
struct Line {
    char* text = nullptr;
    size_t length = 0;
    // Before "(none)" was taken out of it.
    bool comment = false;
    // The line as a worker cut it, for a line of a list read ahead.
    CutLine* cut = nullptr;

    // From the worker: the StringPool::hash of a dependency's value, what
    // that value parsed to where its pieces were known then, and a package
    // digest's value decoded where it is plain hex. Null where not known.
    const uint32_t* valueHash() const;
    const DependencyLogical::Parsed* parsed() const;
    const DependencyFile::md5rep_t* digest() const;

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

// Trims the n bytes at begin, cut at nulAt, in place: the line that is left.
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
        ssize_t n = readLine(file);
        if (n < 0)
            return false;
        bool paren;
        line = trimmed(data, cutAtNul(data, static_cast<size_t>(n), paren));
        if (paren)
            removeNone(line);
        return true;
    }

private:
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
        if (used + count + WORD > capacity)
            grow(used + count + WORD);
        // A stream not read yet has no buffer at all.
        if (count == 0)
            return;
        std::memcpy(data + used, bytes, count);
        used += count;
    }

    void grow(size_t wanted)
    {
        size_t grown = capacity ? capacity : 256;
        while (grown < wanted)
            grown *= 2;
        char* bigger = static_cast<char*>(std::realloc(data, grown));
        if (!bigger)
            throw std::bad_alloc();
        // The room behind a line is read whole; it holds no stray bytes.
        std::memset(bigger + capacity, 0, grown - capacity);
        data = bigger;
        capacity = grown;
    }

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
    const DependencyFile::md5rep_t* digestRead; // of the 'M' line, where decoded ahead
    std::string name, arch, versionText, fileName, mode, digest;
    Gathered requires, provides, conflicts, obsoletes;
    // Of a record whose dependencies are made later: those made already
    // (files), in the order of their lines.
    Gathered made;

    void start()
    {
        for (size_t i = 0; i < SINGLE_COUNT; ++i) {
            values[i] = Value();
            seen[i] = false;
        }
        digestRead = nullptr;
        clearLists();
    }

    void clearLists()
    {
        requires.clear();
        provides.clear();
        conflicts.clear();
        obsoletes.clear();
        made.clear();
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

// A line of a block, as a worker cut it and the namer saw it.
struct CutLine {
    enum Flags : uint8_t { COMMENT = 1, BLANK = 2, HASHED = 4, PARSED = 8, DIGEST = 16, SEEN = 32, PIECES = 64 };
    struct DependencyValue {
        uint32_t valueHash;
        // SEEN: a worker split it; PARSED: its refs are all there.
        DependencyLogical::Seen seen;
    };
    // A package's name or release, or its version in the two pieces that
    // parsing it makes where it holds no epoch (behind its first '-', the
    // release): their hashes, and the refs of those in the pool then.
    struct Pieces {
        uint32_t hash[2];
        uint32_t ref[2]; // 0 for none
        uint32_t count;
    };
    // What the thread making the records does with the line: a dependency
    // of the parsed value, or the next of those the namer made, into one of
    // the lists (requires, provides, conflicts, obsoletes, in this order);
    // or the record's end.
    enum Action : uint8_t {
        SKIP,
        REQUIRE,
        PROVIDE,
        CONFLICT,
        OBSOLETE,
        MADE_REQUIRE,
        MADE_PROVIDE,
        MADE_CONFLICT,
        MADE_OBSOLETE,
        END
    };

    char* text;
    uint32_t length;
    char first; // untrimmed, '\n' for an empty line
    uint8_t flags;
    uint8_t action;
    union {
        DependencyValue dependency; // HASHED, and PARSED where found
        DependencyFile::md5rep_t digest; // DIGEST
        Pieces pieces; // PIECES
    };
};

const uint32_t* Line::valueHash() const
{
    return cut && (cut->flags & CutLine::HASHED) ? &cut->dependency.valueHash : nullptr;
}

const DependencyLogical::Parsed* Line::parsed() const
{
    return cut && (cut->flags & CutLine::PARSED) ? &cut->dependency.seen.parsed : nullptr;
}

const DependencyFile::md5rep_t* Line::digest() const
{
    return cut && (cut->flags & CutLine::DIGEST) ? &cut->digest : nullptr;
}

// Log lines of a record, with their levels.
typedef std::vector<std::pair<int, std::string> > Notes;

// A record as the namer left it for the thread making the records: its
// package without dependencies, or the error that ended the list, and what
// it would have logged. The namer logs nothing itself: it holds the tables
// of names, which a thread printing a package may want while it holds the
// log.
struct NamedRecord {
    std::unique_ptr<Package> package;
    Gathered made;
    std::exception_ptr error;
    Notes notes;
    int lines = 0; // counted up to the record's end
};

// A piece of a package list: whole lines, with a line's end read whole.
// On cache lines of its own: a worker fills one block's lines while the
// namer reads another's.
struct alignas(64) Block {
    static const size_t ROOM = WORD + 1;

    char* data = nullptr;
    size_t capacity = 0; // ROOM more are there
    size_t size = 0;
    std::vector<CutLine> lines;
    bool cut = false; // under the reader's lock while workers run
    // Under the reader's lock: the namer is past the block, and its records
    // (those that start in it) are all there.
    bool named = false;
    std::vector<NamedRecord> records;
    size_t recordAt = 0;

    Block() = default;
    ~Block() { std::free(data); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    void reserve(size_t wanted)
    {
        if (wanted <= capacity)
            return;
        char* bigger = static_cast<char*>(std::realloc(data, wanted + ROOM));
        if (!bigger)
            throw std::bad_alloc();
        data = bigger;
        capacity = wanted;
    }

    // Cuts the lines, as LineBuffer does one. A line that holds nothing but
    // white space is BLANK: between records it is skipped, uncounted.
    void cutLines()
    {
        // The names and versions the records before have made already: the
        // thread making the records then skips their lookups in tables
        // larger than its caches.
        const DependencyLogical::Finder finder;
        const StringPool::Finder names(StringPool::instance());
        std::memset(data + size, 0, ROOM);
        lines.clear();
        lines.reserve(size / 16);
        char* p = data;
        char* const end = data + size;
        while (p < end) {
            char* newline = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            char* lineEnd = newline ? newline : end;
            const size_t n = static_cast<size_t>(lineEnd - p);
            bool paren;
            const size_t nulAt = cutAtNul(p, n, paren);
            const char first = n ? p[0] : '\n';
            Line line = trimmed(p, nulAt);
            uint8_t flags = line.comment ? CutLine::COMMENT : 0;
            if (line.length == 0 && nulAt == n)
                flags |= CutLine::BLANK;
            if (paren)
                removeNone(line);
            lines.push_back(CutLine{line.text, static_cast<uint32_t>(line.length), first, flags, CutLine::SKIP, {}});
            CutLine& cut = lines.back();
            if (line.length >= 2 && line.text[1] == ':') {
                const char* value = line.value();
                const size_t length = line.valueLength(value);
                if (isDependencyTag(line.text[0])) {
                    cut.dependency.valueHash = StringPool::hash(value, length);
                    cut.flags |= CutLine::HASHED;
                    if (length != 0 && value[0] != '/')
                        cut.flags |= CutLine::SEEN;
                    if (finder.find(value, length, cut.dependency.seen))
                        cut.flags |= CutLine::PARSED;
                } else if (line.text[0] == 'M' && DependencyFile::md5rep_t::fromHexDigits(value, length, cut.digest)) {
                    cut.flags |= CutLine::DIGEST;
                } else if (line.text[0] == 'N' || line.text[0] == 'L' ||
                           (line.text[0] == 'V' && !std::memchr(value, ':', length))) {
                    const char* dash = line.text[0] == 'V' ? static_cast<const char*>(std::memchr(value, '-', length))
                                                           : nullptr;
                    const size_t first = dash ? static_cast<size_t>(dash - value) : length;
                    CutLine::Pieces& pieces = cut.pieces;
                    pieces.hash[0] = StringPool::hash(value, first);
                    pieces.ref[0] = names.find(value, first, pieces.hash[0]);
                    pieces.ref[1] = 0;
                    if (dash) {
                        pieces.hash[1] = StringPool::hash(dash + 1, length - first - 1);
                        pieces.ref[1] = names.find(dash + 1, length - first - 1, pieces.hash[1]);
                    }
                    pieces.count = dash ? 2 : 1;
                    cut.flags |= CutLine::PIECES;
                }
            }
            p = lineEnd + 1;
        }
    }
};

// Thrown to the namer where the reader is going away.
struct Stopped {};

} // namespace

// Blocks are read from the stream, one worker at a time in the list's order,
// and cut into lines by the worker that read them, a few blocks ahead of the
// namer: a worker changes nothing but its blocks and only looks into the
// tables of names. The namer reads the records of the cut blocks in the
// list's order, making each package and every name and version its
// dependencies take (so those tables are filled by one thread, in the list's
// order, the same on every run), and leaves the dependencies as parsed
// values in their lines. The thread making the records then only makes
// those and fills the lists.
struct PackageCacheReader::Pipeline {
    // Two workers, so that the namer seldom waits for a block while one of
    // them is slowed by the machine's other load.
    static const size_t WORKERS = 2;
    static const size_t AHEAD = WORKERS + 1;
    // Blocks the namer may have begun that the records have not taken.
    static const size_t NAMED_AHEAD = 3;

    // Where a thread stands in the blocks: those behind the current one are
    // kept to the end of its record.
    struct Cursor {
        Block* current = nullptr;
        size_t at = 0;
        std::vector<Block*> used;

        bool atLine() const { return current && at != current->lines.size(); }
        CutLine& line() const { return current->lines[at]; }

        // The current block is used up; the next is block, or none.
        void moveTo(Block* block)
        {
            if (current)
                used.push_back(current);
            current = block;
            at = 0;
        }

        // Past the blank lines before a record: false at the end of the
        // list. ready() brings a line where the block is used up.
        template <typename Ready>
        bool skipBlank(Ready ready)
        {
            while (ready()) {
                if (!(line().flags & CutLine::BLANK))
                    return true;
                ++at;
            }
            return false;
        }
    };

    // Each thread's own fields lie apart from the others' and from those
    // under the lock: a cache line that another thread writes would cost
    // a miss at every record.
    static constexpr size_t LINE = 64;

    // The reading thread's (a worker's under readLock).
    alignas(LINE) FILE* file;
    size_t blockSize;
    bool atEnd = false;
    std::string carry; // a line begun at the end of the last block read
    std::vector<std::unique_ptr<Block> > owned;

    // The namer's.
    alignas(LINE) Cursor namerAt;
    int namerLines = 0;
    bool namerDone = false; // namingDone, as the namer set it
    const bool withTable;

    alignas(LINE) std::vector<Block*> spare; // under the lock
    std::deque<Block*> ahead; // read, in order, being cut or cut; under the lock with workers
    std::mutex lock;
    std::mutex readLock; // the stream, for the worker reading it
    std::condition_variable toRead, wasCut, wasNamed, hasRoom;
    // Under the lock: blocks read or being read that the namer has not
    // taken, and whether the stream has ended.
    size_t reading = 0;
    bool readEnded = false;
    std::exception_ptr readFailure;
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread namer; // none: the records' thread names them itself
    // Begun by the namer, in order, for the records' thread.
    std::deque<Block*> named;
    bool namingDone = false;
    std::exception_ptr failure; // what ended the list, where it failed

    // The records' thread's; the lists in the order of the actions.
    alignas(LINE) Cursor recordAt;
    Gathered lists[4];

    Pipeline(FILE* file, size_t blockSize, bool withTable)
        : file(file), blockSize(blockSize ? blockSize : 1), withTable(withTable)
    {
        // A list names a new text in about every 160 bytes, a new version
        // of a dependency in every 640.
        struct stat about;
        if (fstat(fileno(file), &about) == 0 && S_ISREG(about.st_mode) && about.st_size > 0)
            DependencyLogical::reserveTables(static_cast<size_t>(about.st_size) / 160,
                                             static_cast<size_t>(about.st_size) / 640);
        start();
    }

    ~Pipeline()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            stopping = true;
        }
        toRead.notify_all();
        wasCut.notify_all();
        hasRoom.notify_all();
        if (namer.joinable())
            namer.join();
        for (std::thread& worker : workers)
            worker.join();
        MappedMemory::dropPrepared();
        DependencyLogical::reclaimTables();
    }

    // Signals go to the other threads: a worker or the namer runs no handler.
    void start()
    {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        try {
            workers.reserve(WORKERS);
            while (workers.size() < WORKERS)
                workers.emplace_back([this] { work(); });
            namer = std::thread([this] { nameAll(); });
        } catch (const std::system_error&) {
            // Without a worker the blocks are read and cut where they are
            // taken; without the namer the records' thread names them.
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // A worker reads the next block while there is room ahead of the namer,
    // and cuts it beside the other, who may be reading the one after.
    void work()
    {
        for (;;) {
            {
                std::unique_lock<std::mutex> guard(lock);
                toRead.wait(guard, [this] { return stopping || (!readEnded && reading < AHEAD); });
                if (stopping)
                    return;
                ++reading;
            }
            Block* block = nullptr;
            {
                std::lock_guard<std::mutex> reader(readLock);
                std::exception_ptr failed;
                try {
                    block = readBlock();
                } catch (...) {
                    // The list ends in it once the blocks before are named.
                    failed = std::current_exception();
                    atEnd = true;
                }
                std::lock_guard<std::mutex> guard(lock);
                if (block) {
                    ahead.push_back(block);
                } else {
                    --reading;
                    readEnded = true;
                    if (!readFailure)
                        readFailure = failed;
                }
            }
            if (!block) {
                wasCut.notify_all();
                continue;
            }
            block->cutLines();
            {
                std::lock_guard<std::mutex> guard(lock);
                block->cut = true;
            }
            wasCut.notify_one();
            // The pools of the list take huge blocks as it grows.
            MappedMemory::prepareHuge();
        }
    }

    Block* freshBlock()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!spare.empty()) {
                Block* block = spare.back();
                spare.pop_back();
                return block;
            }
        }
        owned.emplace_back(new Block);
        return owned.back().get();
    }

    // Reads the next block: whole lines, up to the end of the stream. A read
    // error ends the list as the end of the stream does. Null at the end.
    Block* readBlock()
    {
        if (atEnd)
            return nullptr;
        Block* block = freshBlock();
        block->cut = false;
        block->reserve(std::max(blockSize, carry.size() + blockSize / 2));
        std::memcpy(block->data, carry.data(), carry.size());
        block->size = carry.size();
        carry.clear();
        size_t scanned = 0;
        for (;;) {
            const size_t wanted = block->capacity - block->size;
            const size_t got = std::fread(block->data + block->size, 1, wanted, file);
            block->size += got;
            if (got < wanted) {
                atEnd = true;
                break;
            }
            const char* newline = static_cast<const char*>(
                memrchr(block->data + scanned, '\n', block->size - scanned));
            if (newline) {
                const size_t whole = static_cast<size_t>(newline - block->data) + 1;
                carry.assign(block->data + whole, block->size - whole);
                block->size = whole;
                break;
            }
            // One line longer than the block: it grows until the line ends.
            scanned = block->size;
            block->reserve(block->capacity * 2);
        }
        if (block->size == 0) {
            std::lock_guard<std::mutex> guard(lock);
            spare.push_back(block);
            return nullptr;
        }
        return block;
    }

    // The namer's next block of lines, or null at the end of the stream.
    Block* take()
    {
        if (workers.empty()) {
            Block* block = readBlock();
            if (block)
                block->cutLines();
            return block;
        }
        Block* block;
        {
            std::unique_lock<std::mutex> guard(lock);
            wasCut.wait(guard, [this] {
                return stopping || (!ahead.empty() && ahead.front()->cut) || (readEnded && reading == 0);
            });
            if (stopping)
                throw Stopped();
            if (ahead.empty() && readFailure)
                std::rethrow_exception(readFailure);
            if (ahead.empty())
                return nullptr;
            block = ahead.front();
            ahead.pop_front();
            --reading;
        }
        toRead.notify_one();
        return block;
    }

    // The namer's: true with a line at hand. A block begun goes to the
    // records' thread at once, so that it takes the blocks in order.
    __attribute__((always_inline)) bool namerReady() { return namerAt.atLine() || namerNextBlock(); }

    __attribute__((noinline)) bool namerNextBlock()
    {
        while (!namerAt.atLine()) {
            namerAt.moveTo(nullptr);
            Block* block = take();
            if (!block)
                return false;
            {
                std::lock_guard<std::mutex> guard(lock);
                named.push_back(block);
            }
            namerAt.moveTo(block);
        }
        return true;
    }

    // At a record's end: the blocks the namer is past go to the records.
    void passNamed()
    {
        if (namerAt.used.empty())
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            for (Block* block : namerAt.used)
                block->named = true;
        }
        namerAt.used.clear();
        wasNamed.notify_one();
    }

    // The end of the list, or what ended it: every block begun is the
    // records' thread's.
    void endNaming(std::exception_ptr error)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            failure = error;
            for (Block* block : named)
                block->named = true;
            namingDone = true;
            namerDone = true;
        }
        namerAt.used.clear();
        namerAt.current = nullptr;
        wasNamed.notify_one();
    }

    // Before the records of a block the namer thread waits while the
    // records' thread is far behind; never inside a record, where it holds
    // the tables of names that the records' thread may want between records.
    bool waitForRoom()
    {
        std::unique_lock<std::mutex> guard(lock);
        hasRoom.wait(guard, [this] { return stopping || named.size() < NAMED_AHEAD; });
        return !stopping;
    }

    // Names the next record; false once the list has ended.
    bool nameRecord();

    // The slots of the tables of names that the record after the one at
    // hand will look into are asked for while this one is named: those
    // reads from memory then overlap with its work.
    void prefetchNext() const
    {
        if (!namerAt.current)
            return;
        const std::vector<CutLine>& lines = namerAt.current->lines;
        size_t i = namerAt.at;
        const size_t end = std::min(lines.size(), i + 64);
        while (i < end && lines[i].first != 'X')
            ++i;
        for (++i; i < end && lines[i].first != 'X'; ++i) {
            const CutLine& line = lines[i];
            if ((line.flags & (CutLine::SEEN | CutLine::PARSED)) == CutLine::SEEN) {
                DependencyLogical::prefetch(line.dependency.seen);
            } else if (line.flags & CutLine::PIECES) {
                for (uint32_t k = 0; k < line.pieces.count; ++k) {
                    StringPool::instance().prefetch(line.pieces.hash[k]);
                    if (line.pieces.ref[k])
                        __builtin_prefetch(StringPool::textOf(line.pieces.ref[k]));
                }
            }
        }
    }

    // The namer thread's: the records that start in one block under one
    // hold of the tables of names, which a record would otherwise take and
    // give back; a new block waits for room first.
    void nameAll()
    {
        for (;;) {
            if (!waitForRoom()) {
                endNaming(nullptr);
                return;
            }
            DependencyLogical::TablesHold tables;
            const Block* const block = namerAt.current;
            do {
                if (!nameRecord())
                    return;
            } while (namerAt.atLine() && namerAt.current == block);
        }
    }

    // The records' thread's: true with a line at hand, in a block that the
    // namer is past or in the record it has named last.
    __attribute__((always_inline)) bool recordReady() { return recordAt.atLine() || recordNextBlock(); }

    __attribute__((noinline)) bool recordNextBlock()
    {
        while (!recordAt.atLine()) {
            recordAt.moveTo(nullptr);
            if (!namer.joinable())
                while (nameRecord() && (named.empty() || !named.front()->named))
                    ;
            Block* block;
            {
                std::unique_lock<std::mutex> guard(lock);
                wasNamed.wait(guard, [this] { return namingDone || (!named.empty() && named.front()->named); });
                if (named.empty())
                    return false;
                block = named.front();
                named.pop_front();
            }
            hasRoom.notify_one();
            recordAt.moveTo(block);
        }
        return true;
    }

    bool recordSkipBlank()
    {
        return recordAt.skipBlank([this] { return recordReady(); });
    }

    // At a record's start: the blocks behind the current one go back.
    void release()
    {
        if (recordAt.used.empty())
            return;
        for (Block* block : recordAt.used) {
            block->records.clear();
            block->recordAt = 0;
        }
        std::lock_guard<std::mutex> guard(lock);
        for (Block* block : recordAt.used)
            block->named = false;
        spare.insert(spare.end(), recordAt.used.begin(), recordAt.used.end());
        recordAt.used.clear();
    }

    std::exception_ptr failed()
    {
        std::lock_guard<std::mutex> guard(lock);
        return failure;
    }

    // The record the namer left at the current line.
    Package* assemble(NamedRecord& record, RequirementTable* requirements);
};

namespace {

// The lines of a list for the namer, cut ahead by the workers. A line's text
// stays in place up to the end of its record.
class BlockLines {
public:
    static const bool KEEPS_LINES = true;

    explicit BlockLines(PackageCacheReader::Pipeline& pipeline) : pipeline(pipeline) {}

    bool next(Line& line, bool)
    {
        if (!pipeline.namerReady())
            return false;
        CutLine& cut = pipeline.namerAt.line();
        ++pipeline.namerAt.at;
        line.text = cut.text;
        line.length = cut.length;
        line.comment = (cut.flags & CutLine::COMMENT) != 0;
        line.cut = &cut;
        return true;
    }

    int peek() { return pipeline.namerReady() ? static_cast<unsigned char>(pipeline.namerAt.line().first) : EOF; }

    bool skipBlank()
    {
        return pipeline.namerAt.skipBlank([this] { return pipeline.namerReady(); });
    }

private:
    PackageCacheReader::Pipeline& pipeline;
};

// Reads one record. The namer's (DEFER) makes the package and leaves its
// dependencies in their lines, parsed, for the records' thread; those it
// must make itself go to made.
template <typename Lines, bool DEFER = false>
class RecordReader {
public:
    RecordReader(Lines& lines, int* counter, RequirementTable* requirements)
        : lines(lines), counter(counter), requirements(requirements), withTable(requirements != nullptr),
          made(nullptr), notes(nullptr), s(scratch())
    {
    }

    RecordReader(Lines& lines, int* counter, bool withTable, Gathered& made, Notes& notes)
        : lines(lines), counter(counter), requirements(nullptr), withTable(withTable), made(&made), notes(&notes),
          s(scratch())
    {
    }

    Package* read()
    {
        DependencyLogical::TablesHold tables;
        s.start();
        // A failed record leaves nothing behind in the kept lists.
        struct Clear {
            Scratch& s;
            ~Clear() { s.clearLists(); }
        } clear{s};
        for (;;) {
            if (!lines.next(line, false)) {
                note(1, "createFromCache(): package must terminated with 'X'");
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
    const bool withTable;
    Gathered* made;
    Notes* notes;
    Scratch& s;
    Line line;
    Line sub;
    // The line being handled, for the error context.
    const Line* current = nullptr;
    std::unique_ptr<Package> package;

    const Value& tag(char t) const { return s.values[singleIndex(t)]; }

    // A line for the log, which the namer's record keeps for the thread
    // that takes it.
    template <typename... Parts>
    void note(int level, const Parts&... parts)
    {
        if (DEFER) {
            std::ostringstream out;
            (out << ... << parts);
            notes->emplace_back(level, out.str());
            return;
        }
        Log::stream record(level, true);
        (record << ... << parts);
    }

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
            if (DEFER)
                defer(CutLine::REQUIRE, value, length);
            else
                s.requires.push_back(requirements ? requirements->take(value, length)
                                                  : package->makeDependency(value, length));
            return false;
        case CONFLICT:
        case OBSOLETE:
            make();
            value = line.value();
            length = line.valueLength(value);
            if (length != 0 && DEFER)
                defer(kind == CONFLICT ? CutLine::CONFLICT : CutLine::OBSOLETE, value, length);
            else if (length != 0)
                (kind == CONFLICT ? s.conflicts : s.obsoletes).push_back(package->makeBareDependency(value, length));
            return false;
        case PROVIDE:
            make();
            value = line.value();
            readProvide(value, line.valueLength(value), line.valueHash(), line.parsed());
            return false;
        case END:
            make();
            if (DEFER)
                line.cut->action = CutLine::END;
            return true;
        default:
            note(0, "Warning: unknow tag in cache, whole line is: ", line.text, "'");
            return false;
        }
    }

    void keepSingle(int index)
    {
        if (package) {
            note(1, "Invalid cache format: multi-occured fields mixed with single-occured fields");
            note(2, "Error in Package::createFromCache: input line  ", *counter, ":", line.text);
            throw cacheError("err_cache_descend");
        }
        if (!s.values[index].empty()) {
            note(1, "Invalid cache format: tag '", line.text[0], "' occured twice, second in '", line.text, "'");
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
        if (const DependencyFile::md5rep_t* digest = line.digest())
            s.digestRead = digest;
    }

    // text stays in the main line's buffer while the sub-lines are read.
    void readProvide(const char* text, size_t length, const uint32_t* textHash,
                     const DependencyLogical::Parsed* parsed)
    {
        CutLine* const provide = line.cut;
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
                (DEFER ? s.made : s.provides)
                    .push_back(newBareDependency<DependencyFile>(text, length, mode, s.digest, package.get()));
            });
            if (DEFER)
                provide->action = CutLine::MADE_PROVIDE;
        } else if (DEFER) {
            // A path without sub-lines is a named provide.
            if (!parsed && isOwnProvide(text, length)) {
                if (!keepSeen(*provide, text, length, package->version))
                    keepParsed(*provide, DependencyLogical(s.name.data(), s.name.size(), s.versionText.data(),
                                                           s.versionText.size(), *package->version, package.get()));
            } else if (!parsed && !keepSeen(*provide, text, length))
                keepParsed(*provide, DependencyLogical(text, length, package.get(), textHash, DependencyLogical::ONCE));
            provide->action = CutLine::PROVIDE;
        } else {
            if (isOwnProvide(text, length))
                s.provides.push_back(newBareDependency<DependencyLogical>(
                    s.name.data(), s.name.size(), s.versionText.data(), s.versionText.size(),
                    *package->version, package.get()));
            else
                s.provides.push_back(newBareDependency<DependencyLogical>(text, length, package.get(), textHash,
                                                                          DependencyLogical::ONCE));
        }
    }

    // The namer's: what a dependency's text parses to stays in its line.
    static void keepParsed(CutLine& cut, const DependencyLogical& parsed)
    {
        cut.dependency.seen.parsed = parsed.parsedText();
        cut.flags |= CutLine::PARSED;
    }

    // The same for a text that a worker split: only the pieces it did not
    // find are looked up again. False for a text not split.
    static bool keepSeen(CutLine& cut, const char* value, size_t length, const Version* like = nullptr)
    {
        if (!(cut.flags & CutLine::SEEN))
            return false;
        cut.dependency.seen.parsed = DependencyLogical::complete(value, length, cut.dependency.seen, like);
        cut.flags |= CutLine::PARSED;
        return true;
    }

    // A requirement, conflict or obsolete for the records' thread to make;
    // one of a file is made here: it is not shared, and its path goes into
    // the tables of names.
    void defer(CutLine::Action action, const char* value, size_t length)
    {
        CutLine& cut = *line.cut;
        cut.action = action;
        if (cut.flags & CutLine::PARSED)
            return;
        if (value[0] == '/') {
            if (action != CutLine::REQUIRE)
                s.made.push_back(package->makeBareDependency(value, length, line.valueHash()));
            else if (withTable)
                s.made.push_back(RequirementTable::makeUnshared(value, length));
            else
                s.made.push_back(package->makeDependency(value, length, line.valueHash()));
            cut.action = static_cast<uint8_t>(action - CutLine::REQUIRE + CutLine::MADE_REQUIRE);
            return;
        }
        if (!keepSeen(cut, value, length))
            keepParsed(cut, DependencyLogical(value, length, package.get(), line.valueHash()));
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
            note(1, listed);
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
        // Both kinds of value end at their line's end, so the text is a C string.
        if (s.digestRead)
            package->md5 = *s.digestRead;
        else if (!tag('M').empty())
            readDigest([&] { package->setMd5FromHex(tag('M').text); });
    }

    // The lists go to the package at their final size.
    Package* finish()
    {
        if (DEFER)
            made->swap(s.made);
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

bool PackageCacheReader::Pipeline::nameRecord()
{
    if (namerDone)
        return false;
    try {
        BlockLines lines(*this);
        if (!lines.skipBlank()) {
            endNaming(nullptr);
            return false;
        }
        Block* start = namerAt.current;
        start->records.emplace_back();
        NamedRecord& record = start->records.back();
        try {
            prefetchNext();
            RecordReader<BlockLines, true> reader(lines, &namerLines, withTable, record.made, record.notes);
            record.package.reset(reader.read());
        } catch (const Stopped&) {
            throw;
        } catch (...) {
            record.error = std::current_exception();
        }
        record.lines = namerLines;
        if (record.error) {
            // The list ends in its error, as often as it is read on.
            endNaming(record.error);
            return false;
        }
        passNamed();
        return true;
    } catch (const Stopped&) {
        endNaming(nullptr);
    } catch (...) {
        endNaming(std::current_exception());
    }
    return false;
}

Package* PackageCacheReader::Pipeline::assemble(NamedRecord& record, RequirementTable* requirements)
{
    std::unique_ptr<Package> package(std::move(record.package));
    Package* const owner = package.get();
    struct Clear {
        Gathered* lists;
        ~Clear()
        {
            for (size_t i = 0; i < 4; ++i)
                lists[i].clear();
        }
    } clear{lists};
    // The slots of the record's requirements are asked for at once, so
    // that their reads from memory overlap.
    if (requirements) {
        const std::vector<CutLine>& lines = recordAt.current->lines;
        const size_t end = std::min(lines.size(), recordAt.at + 64);
        for (size_t i = recordAt.at; i < end && lines[i].action != CutLine::END; ++i)
            if (lines[i].action == CutLine::REQUIRE)
                requirements->prefetch(lines[i].dependency.valueHash);
    }
    size_t made = 0;
    for (;;) {
        if (!recordReady())
            throw std::logic_error("PackageCacheReader: a named record has no end");
        CutLine& cut = recordAt.line();
        ++recordAt.at;
        const DependencyLogical::Parsed& parsed = cut.dependency.seen.parsed;
        switch (cut.action) {
        case CutLine::SKIP:
            break;
        case CutLine::REQUIRE:
            lists[0].push_back(requirements ? requirements->take(parsed, cut.dependency.valueHash)
                                            : dependency_ptr(newDependency<DependencyLogical>(parsed, owner)));
            break;
        case CutLine::PROVIDE:
        case CutLine::CONFLICT:
        case CutLine::OBSOLETE:
            lists[cut.action - CutLine::REQUIRE].push_back(newBareDependency<DependencyLogical>(parsed, owner));
            break;
        case CutLine::MADE_REQUIRE:
        case CutLine::MADE_PROVIDE:
        case CutLine::MADE_CONFLICT:
        case CutLine::MADE_OBSOLETE:
            lists[cut.action - CutLine::MADE_REQUIRE].push_back(std::move(record.made.at(made++)));
            break;
        case CutLine::END:
            moveInto(owner->requires, lists[0]);
            moveInto(owner->provides, lists[1]);
            moveInto(owner->conflicts, lists[2]);
            moveInto(owner->obsoletes, lists[3]);
            return package.release();
        }
    }
}

PackageCacheReader::PackageCacheReader(FILE* file, RequirementTable* requirements, size_t blockSize)
    : pipeline(new Pipeline(file, blockSize, requirements != nullptr)), requirements(requirements)
{
}

PackageCacheReader::~PackageCacheReader() = default;

Package* PackageCacheReader::next()
{
    pipeline->release();
    if (!pipeline->recordSkipBlank()) {
        if (std::exception_ptr failure = pipeline->failed())
            std::rethrow_exception(failure);
        return nullptr;
    }
    Block* block = pipeline->recordAt.current;
    if (block->recordAt == block->records.size()) {
        if (std::exception_ptr failure = pipeline->failed())
            std::rethrow_exception(failure);
        throw std::logic_error("PackageCacheReader: a record was not named");
    }
    NamedRecord& record = block->records[block->recordAt++];
    counter = record.lines;
    for (const auto& note : record.notes)
        Log::stream(note.first, true) << note.second;
    if (record.error)
        std::rethrow_exception(record.error);
    return pipeline->assemble(record, requirements);
}

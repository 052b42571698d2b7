// Reader of the package cache text format: one tag character, a colon and a
// value per line; a record ends with "X:".
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/Log.h"
#include "common/error.h"
#include "common/StringUtils.h"
#include "messages/Messages.h"
#include "packages/DependencyFile.h"
#include "packages/DependencyLogical.h"
#include "packages/Package.h"

namespace {

// Single tags, in the order the missing-version record lists them.
const char SINGLE_TAGS[] = "ABEFLMNSVfs";
const size_t SINGLE_COUNT = sizeof(SINGLE_TAGS) - 1;

int singleIndex(char tag)
{
    const char* at = tag ? std::strchr(SINGLE_TAGS, tag) : nullptr;
    return at ? static_cast<int>(at - SINGLE_TAGS) : -1;
}

error cacheError(const char* id)
{
    return error(1, 1, 1, 3) << Messages().getMessage(id);
}

// Whole lines, whatever their length: a long path must not turn the rest of
// its line into a line of its own.
class LineReader {
public:
    ~LineReader() { std::free(buffer); }

    bool read(FILE* file, std::string& line)
    {
        ssize_t n = ::getline(&buffer, &capacity, file);
        if (n < 0)
            return false;
        line.assign(buffer, static_cast<size_t>(n));
        return true;
    }

private:
    char* buffer = nullptr;
    size_t capacity = 0;
};

void trimLine(std::string& line)
{
    if (line.empty())
        return;
    trimInPlace(&line[0]);
    line.resize(std::strlen(line.c_str()));
}

void removeNone(std::string& line)
{
    size_t at = line.find("(none)");
    while (at != std::string::npos) {
        line.erase(at, 6);
        // Removing one may close up another around it.
        at = line.find("(none)", at >= 5 ? at - 5 : 0);
    }
}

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

void checkShape(const std::string& line)
{
    if (line.size() < 2)
        throw cacheError("err_cache_shortline");
    if (line[1] != ':')
        throw cacheError("err_cache_semicolon");
}

// One buffer per thread, kept between records.
LineReader& sharedReader()
{
    thread_local LineReader reader;
    return reader;
}

// Line buffers kept between records.
std::string& lineBuffer()
{
    thread_local std::string line;
    return line;
}

std::string& subLineBuffer()
{
    thread_local std::string line;
    return line;
}

class RecordReader {
public:
    RecordReader(FILE* file, int* counter) : file(file), counter(counter) {}

    Package* read()
    {
        std::string& line = lineBuffer();
        for (;;) {
            if (!reader.read(file, line)) {
                Log::stream(1, true) << "createFromCache(): package must terminated with 'X'";
                throw cacheError("err_cache_unexpend");
            }
            ++*counter;
            trimLine(line);
            if (!line.empty() && line[0] == '#')
                continue;
            removeNone(line);
            current = &line;
            cut.clear();
            try {
                if (handle(line))
                    return package.release();
            } catch (error& e) {
                e.newline() << "Error in Package::createFromCache: input line  " << *counter << ": "
                            << cut << *current;
                throw;
            }
        }
    }

private:
    FILE* file;
    int* counter;
    LineReader& reader = sharedReader();
    // The line being handled; values are cut out of it in place, and the
    // cut-off front is kept for the error context.
    const std::string* current = nullptr;
    std::string cut;
    std::string values[SINGLE_COUNT];
    bool seen[SINGLE_COUNT] = {};
    std::unique_ptr<Package> package;

    const std::string& tag(char t) const { return values[singleIndex(t)]; }

    std::string& valueOf(std::string& line)
    {
        size_t from = 2;
        while (from < line.size() && std::isspace(static_cast<unsigned char>(line[from])))
            ++from;
        cut.assign(line, 0, from);
        line.erase(0, from);
        return line;
    }

    // True at the end of the record.
    bool handle(std::string& line)
    {
        checkShape(line);
        char t = line[0];
        int single = singleIndex(t);
        if (single >= 0) {
            keepSingle(single, line);
            return false;
        }
        switch (t) {
        case 'R':
            make();
            package->addRequire(valueOf(line));
            return false;
        case 'C':
            make();
            package->addConflict(valueOf(line));
            return false;
        case 'O':
            make();
            package->addObsolete(valueOf(line));
            return false;
        case 'P':
            make();
            readProvide(valueOf(line));
            return false;
        case 'X':
            make();
            return true;
        default:
            Log::stream(0, true) << "Warning: unknow tag in cache, whole line is: " << line << "'";
            return false;
        }
    }

    void keepSingle(int index, std::string& line)
    {
        if (package) {
            Log::stream(1, true)
                << "Invalid cache format: multi-occured fields mixed with single-occured fields";
            Log::stream(2, true) << "Error in Package::createFromCache: input line  " << *counter << ":"
                                 << line;
            throw cacheError("err_cache_descend");
        }
        if (!values[index].empty()) {
            Log::stream(1, true) << "Invalid cache format: tag '" << line[0]
                                 << "' occured twice, second in '" << line << "'";
            throw cacheError("err_cache_multitag");
        }
        values[index] = valueOf(line);
        seen[index] = true;
    }

    void readProvide(const std::string& text)
    {
        std::string modeText;
        std::string digestText;
        std::string& sub = subLineBuffer();
        for (;;) {
            int next = std::getc(file);
            if (next == EOF)
                throw cacheError("err_cache_descend");
            std::ungetc(next, file);
            if (next != 'm' && next != '5')
                break;
            reader.read(file, sub);
            ++*counter;
            trimLine(sub);
            removeNone(sub);
            current = &sub;
            cut.clear();
            checkShape(sub);
            (next == 'm' ? modeText : digestText) = valueOf(sub);
        }
        // An empty provide is dropped, as empty requirements are.
        if (text.empty())
            return;
        // Errors of the provide itself name the last line read, like the others.
        if (!modeText.empty() || !digestText.empty()) {
            int32_t mode = modeText.empty() ? 0 : static_cast<int32_t>(parseNumber(modeText));
            dependency_ptr provide;
            readDigest([&] { provide.reset(new DependencyFile(text, mode, digestText, package.get())); });
            package->addProvide(provide);
        } else {
            package->addProvide(std::make_shared<DependencyLogical>(text, package.get()));
        }
    }

    void make()
    {
        if (package)
            return;
        std::string name = tag('N').empty() ? std::string("nameless") : tag('N');
        if (tag('V').empty()) {
            std::string listed;
            for (size_t i = 0; i < SINGLE_COUNT; ++i)
                if (seen[i] || std::strchr("FNEVLA", SINGLE_TAGS[i]))
                    listed += std::string(" '") + SINGLE_TAGS[i] + "=" + values[i] + "'";
            Log::stream(1, true) << listed;
            throw cacheError("err_cache_pkgvers");
        }
        std::string versionText = tag('V');
        if (!tag('E').empty())
            versionText = tag('E') + ":" + versionText;
        if (!tag('L').empty())
            versionText += "-" + tag('L');
        std::string fileName = tag('F');
        if (fileName.empty())
            fileName = "dummy_filename_" + name + "-" + versionText + ".rpm";

        package.reset(createPackageObject(name, versionText, fileName));
        package->setArch(tag('A').empty() ? std::string("all") : tag('A'));
        if (!tag('f').empty())
            package->installTime = static_cast<int32_t>(parseNumber(tag('f')));
        if (!tag('B').empty())
            package->setBuildTimeText(tag('B'));
        if (!tag('s').empty())
            package->setSizeText(tag('s'));
        if (!tag('M').empty())
            readDigest([&] { package->setMd5FromHex(tag('M').c_str()); });
    }
};

} // namespace

Package* Package::createFromCache(FILE* file, int* lineCounter)
{
    int ignored = 0;
    RecordReader record(file, lineCounter ? lineCounter : &ignored);
    return record.read();
}

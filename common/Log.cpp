/*
 * Sends each log record to the sinks whose level admits it: stderr, the summary, the log file and
 * an optional console capture. A Log::stream holds the log's mutex while it lives, puts a time
 * stamp at a line start, masks secrets in what is written and ends the line in its destructor.
 * Log::Output does the same for raw bytes that arrive in arbitrary chunks, also dropping control
 * characters. Until Log::open runs, text for the file collects in a buffer that open then writes
 * out. ConsoleMessages reads back the capture and the file, and needs the file opened first.
 */
#include "Log.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string_view>

#include "common/StringUtils.h"
#include "common/error.h"
#include "messages/Messages.h"

// A sink takes records up to its own level. With these values level 0 reaches stderr, summary,
// file and capture, level 1 the summary and file, and level 2 the file alone.
int Log::stderr_level = 0;
int Log::summary_level = 1;
int Log::file_level = 2;
int Log::capture_level = 0;
std::unique_ptr<std::ofstream> Log::file;
std::string Log::path;
std::ostringstream Log::pending;
std::ostringstream Log::summary;
std::unique_ptr<std::ostringstream> Log::capture;
// Shared by all streams: a record that ends without a newline leaves it false, so the next one
// continues the line without a new time stamp.
bool Log::at_line_start = true;
int Log::depth = 0;
int Log::batch_depth = 0;
// Recursive because a stream holds it while its own writes call secret_table, which locks it
// again.
std::recursive_mutex Log::mutex;
std::vector<std::string> Log::secrets;

namespace {

void catalogLog(int level, const std::string& line)
{
    Log::stream(level, true) << line;
}

[[noreturn]] void catalogNullId(const char* file, int line)
{
    throw internalError(file, line) << " Message id is null.";
}

// Before main: any code that logs may look a text up.
[[maybe_unused]] const bool catalogHooked = (Messages::hooks = {&catalogLog, &catalogNullId}, true);

// Any internal failure of the log itself: there is nowhere to report it.
[[noreturn]] void logInternalFailure(const char* what)
{
    std::cerr << "Internal error: " << what << std::endl;
    std::abort();
}

} // namespace

void Log::open(const std::string& newPath, bool truncate)
{
    file.reset();
    // A log file created here gets no group or other permissions. The umask belongs to the whole
    // process, so the guard puts the old one back on every way out of open.
    struct UmaskGuard {
        mode_t old;
        UmaskGuard() : old(::umask(077)) {}
        ~UmaskGuard() { ::umask(old); }
    } guard;
    path = newPath;
    std::ios::openmode mode = std::ios::out | (truncate ? std::ios::trunc : std::ios::app);
    // The stream object stays even when opening fails. Later records then go to it without effect,
    // and no longer to pending.
    file.reset(new std::ofstream(newPath.c_str(), mode));
    std::string text = pending.str();
    if (!*file) {
        // Losing the start-up records without a word would hide why the log is empty.
        std::cerr << "Cannot open the log file " << newPath << "; " << text.size()
                  << " bytes of early log text are lost." << std::endl;
    } else {
        *file << text;
        file->flush();
    }
    pending.str(std::string());
    pending.clear();
}

std::string Log::get_path()
{
    return path;
}

std::string Log::line_prefix()
{
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    ::localtime_r(&secs, &local);
    char buf[64];
    // Microseconds are padded to six digits, so 42 is printed as .000042.
    std::snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d.%06ld] ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<long>(tv.tv_usec));
    return buf;
}

Log::stream::stream(int level_, bool newline_)
    : level(level_), newline(newline_), lock(Log::mutex)
{
    // The prefix goes to the file or its buffer only. A record above file_level writes nothing
    // there and must leave the line state alone.
    if (level > Log::file_level)
        return;
    if (Log::at_line_start) {
        std::string prefix = Log::line_prefix();
        if (Log::file)
            *Log::file << prefix;
        else
            Log::pending << prefix;
        Log::at_line_start = false;
    }
    if (Log::file && Log::depth > 0)
        *Log::file << std::string(Log::depth, '#');
}

Log::stream::~stream()
{
    // Whatever the mask still holds must go out before the line ends; in a record without a
    // newline nothing else would release it.
    writeHeld();
    if (newline) {
        write(level, "\n");
        if (level <= Log::file_level)
            Log::at_line_start = true;
    }
}

// The items a and b come out as 'a' 'b' with a space before each; an empty list writes nothing.
Log::stream& Log::stream::operator<<(const std::vector<std::string>& list)
{
    for (const std::string& item : list) {
        write(level, " '");
        write(level, item);
        write(level, "'");
    }
    return *this;
}

Log::stream& Log::stream::operator<<(std::ostream& (*manip)(std::ostream&))
{
    // Running the manipulator on a scratch stream turns std::endl into plain "\n", which then
    // passes through write like other text.
    std::ostringstream out;
    out << manip;
    return write(level, out.str());
}

void Log::add_secret(const std::string& secret)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // "abc" is ignored for its length, while "abcd" is kept, once however often it is added.
    if (secret.size() >= 4 && std::find(secrets.begin(), secrets.end(), secret) == secrets.end())
        secrets.push_back(secret);
}

// Returns the same pointer as long as the list is unchanged, and null when it is empty. Callers
// compare pointers to notice a new secret, so building a fresh table on each call would make them
// drop their held text every time. A mask that still uses an old table keeps it alive through the
// shared pointer.
std::shared_ptr<const SecretMask::Table> Log::secret_table()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    static std::shared_ptr<const SecretMask::Table> table;
    // The list is public: it is looked at, not trusted to come through
    // add_secret.
    if (secrets.empty())
        table.reset();
    else if (!table || table->secrets() != secrets)
        table = std::make_shared<const SecretMask::Table>(secrets);
    return table;
}

std::string Log::masked(const std::string& text)
{
    if (secrets.empty())
        return text;
    // This mask lives for one call, so text is matched within the given string only; streams and
    // Output keep theirs between writes.
    SecretMask mask(secret_table());
    std::string out;
    out.reserve(text.size());
    mask.push(text, out);
    mask.finish(out);
    return out;
}

namespace {

// How many bytes at the end of text are a UTF-8 character that more bytes
// may still complete: a lead byte with fewer continuation bytes behind it
// than it needs.
size_t cutCharacter(const std::string& text)
{
    const size_t size = text.size();
    size_t lead = size;
    // Steps back over at most three continuation bytes, the most a UTF-8 character has. For a text
    // ending in E2 82 it stops behind E2, which needs 3 bytes and has 2, so the result is 2; with
    // AC added the character is complete and the result is 0.
    while (lead > 0 && size - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return 0;
    const unsigned char c = text[--lead];
    const size_t length = c >= 0xC2 && c <= 0xDF ? 2 : (c & 0xF0) == 0xE0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 1;
    return size - lead < length ? size - lead : 0;
}

}  // namespace

Log::stream& Log::stream::write(int lvl, const std::string& given)
{
    // An empty piece leaves a visible mark in the log. Both branches yield a temporary, which the
    // reference keeps alive for the whole call.
    const std::string& text = given.empty() ? std::string("~empty") : given;
    // Records above every sink's level cost no search.
    bool written = lvl <= Log::stderr_level || lvl <= Log::summary_level || lvl <= Log::file_level ||
                   (Log::capture && lvl <= Log::capture_level);
    if (Log::secrets.empty() || !written) {
        // Held text is older than this piece, so it goes first to keep the order.
        writeHeld();
        return writeMasked(lvl, text);
    }
    std::shared_ptr<const SecretMask::Table> table = Log::secret_table();
    // Held text belongs to one level and one table. When either changes it is written under the
    // old ones before the mask is replaced or reused.
    if (held.held() > 0 && (heldLevel != lvl || held.uses() != table))
        writeHeld();
    if (held.uses() != table)
        held = SecretMask(table);
    std::string ready;
    held.push(text, ready);
    heldLevel = lvl;
    if (!ready.empty())
        writeMasked(lvl, ready);
    return *this;
}

void Log::stream::writeHeld()
{
    if (held.held() == 0)
        return;
    std::string text;
    held.finish(text);
    // Uses the level the text was written with, which decides its sinks.
    writeMasked(heldLevel, text);
}

Log::stream& Log::stream::writeMasked(int lvl, const std::string& text)
{
    if (lvl <= Log::stderr_level)
        std::cerr << text << std::flush;
    if (lvl <= Log::summary_level)
        Log::summary << text;
    if (lvl <= Log::file_level) {
        if (Log::file) {
            *Log::file << text;
            // Flushing each write keeps the file current if the process dies. Inside a Batch this
            // waits until the outermost one ends.
            if (Log::batch_depth == 0)
                Log::file->flush();
        } else {
            Log::pending << text;
        }
    }
    if (Log::capture && lvl <= Log::capture_level)
        *Log::capture << text;
    return *this;
}

void Log::stream::write_raw(const char* bytes, size_t length)
{
    if (level > Log::file_level)
        return;
    if (level <= Log::stderr_level) {
        std::cerr.write(bytes, static_cast<std::streamsize>(length));
        std::cerr.flush();
    }
    // Masked on both sides of the filter: with the secret "abcd", the bytes "ab", 0x01, "cd" match
    // only once the control byte is gone. Stderr has already received the bytes unchanged, so
    // terminal sequences still work there.
    std::string text = Log::masked(std::string(bytes, length));
    text = strip_control(text.data(), text.size());
    Log::write_raw_text(level, Log::masked(text));
}

void Log::write_raw_text(int level, const std::string& text)
{
    if (text.empty())
        return;
    // Raw text enters the summary at level 0 only, whatever summary_level says. The callers have
    // already checked file_level, and nothing is flushed here.
    if (level == 0)
        Log::summary << text;
    if (Log::file)
        *Log::file << text;
    else
        Log::pending << text;
    if (Log::capture && level <= Log::capture_level)
        *Log::capture << text;
}

Log::Output::Output(int level_) : level(level_) {}

Log::Output::~Output()
{
    flush();
}

void Log::Output::write(const char* bytes, size_t length)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (level > Log::file_level)
        return;
    if (level <= Log::stderr_level) {
        std::cerr.write(bytes, static_cast<std::streamsize>(length));
        std::cerr.flush();
    }
    std::shared_ptr<const SecretMask::Table> table = Log::secret_table();
    if (held.uses() != table || filtered.uses() != table) {
        // The old masks must give up their text before they are replaced, or it would be lost.
        flush();
        held = SecretMask(table);
        filtered = SecretMask(table);
    }
    // Masked before the filter takes anything out, so that a password is
    // found as it was given, whatever its letters; and again after it, for
    // one that only the bytes taken out kept apart. A character cut by a
    // read waits for the rest of it.
    std::string ready;
    // Bytes of a cut character go back in front of the new ones: E2 82 kept from one call and AC
    // from the next form one character again.
    ready.swap(partial);
    held.push(std::string_view(bytes, length), ready);
    const size_t cut = cutCharacter(ready);
    partial.assign(ready, ready.size() - cut, cut);
    ready.resize(ready.size() - cut);
    std::string shown = stream::strip_control(ready.data(), ready.size());
    if (table) {
        std::string masked;
        filtered.push(shown, masked);
        shown.swap(masked);
    }
    if (!shown.empty()) {
        // Opened for its time stamp at a line start and without a newline, since the bytes bring
        // their own. A chunk of several lines therefore gets one stamp at most.
        Log::stream record(level, false);
        Log::write_raw_text(level, shown);
    }
}

void Log::Output::flush()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (held.held() == 0 && filtered.held() == 0 && partial.empty())
        return;
    std::string rest;
    // Drains the stages in the order the bytes pass them: cut character, first mask, control
    // filter, second mask. A character still incomplete here is filtered as invalid UTF-8.
    rest.swap(partial);
    held.finish(rest);
    std::string shown;
    filtered.push(stream::strip_control(rest.data(), rest.size()), shown);
    filtered.finish(shown);
    // Checked after draining, so the buffers are empty even when the level no longer admits the
    // text.
    if (level > Log::file_level)
        return;
    Log::stream record(level, false);
    Log::write_raw_text(level, shown);
}


std::string Log::stream::strip_control(const char* bytes, size_t length)
{
    const std::string_view text(bytes, length);
    std::string out;
    out.reserve(length);
    for (size_t at = 0; at < length;) {
        // Runs of printable ASCII and line ends, the most of any output, go
        // over in one piece; DEL is a control byte like the C0 ones.
        size_t plain = at;
        while (plain < length && ((static_cast<unsigned char>(text[plain]) >= 0x20 &&
                                   static_cast<unsigned char>(text[plain]) < 0x7f) ||
                                  text[plain] == '\n'))
            ++plain;
        out.append(text, at, plain - at);
        at = plain;
        if (at == length)
            break;
        const unsigned char c = static_cast<unsigned char>(text[at]);
        // Only the control byte itself goes: ESC followed by "[31mred" leaves "[31mred", and
        // "a\r\n" becomes "a\n". Tabs are dropped as well.
        if (c < 0x80) {
            ++at;
            continue;
        }
        // UTF-8 stays as it is but for the C1 controls (U+0080 to U+009F,
        // CSI among them), which go as the C0 ones do; a byte that is no
        // UTF-8 becomes U+FFFD, so that the log stays readable as UTF-8.
        size_t size = utf8Length(text, at);
        if (size == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            // C2 9B is U+009B and is skipped, while C2 A0 is kept. A nonzero size for a C2 lead
            // means the second byte exists.
            if (!(c == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0))
                out.append(text, at, size);
            at += size;
        }
    }
    return out;
}

Log::Batch::Batch()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    ++Log::batch_depth;
}

Log::Batch::~Batch()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // Batches nest; an inner one ending leaves the count above zero and the file unflushed.
    if (--Log::batch_depth == 0)
        Log::flush();
}

void Log::flush()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (Log::file)
        Log::file->flush();
}

Log::ConsoleMessages::ConsoleMessages() : position(0)
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // There is one capture for the whole process, so a new object discards the text of an earlier
    // one.
    Log::capture.reset(new std::ostringstream);
    if (!Log::file)
        logInternalFailure("console capture started before the log file was opened");
    // get_log shows nothing written before this point.
    log_start = Log::file->tellp();
}

Log::ConsoleMessages::~ConsoleMessages()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    Log::capture.reset();
}

std::string Log::ConsoleMessages::get_text()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (!Log::capture)
        return std::string();
    std::string text = Log::capture->str();
    // At most the first 262144 bytes are returned. Of 300000 captured bytes the other 37856 are
    // left for get_new_text, which continues from position.
    size_t n = text.size() < 262144 ? text.size() : 262144;
    position = n;
    return text.substr(0, n);
}

std::string Log::ConsoleMessages::get_new_text()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    if (!Log::capture)
        return std::string();
    std::string text = Log::capture->str();
    size_t last = text.rfind('\n');
    // Hands out complete lines only. From "a\nbc" the first call returns "a\n" and sets position
    // to 2; the next returns nothing until "bc" has its newline.
    if (last == std::string::npos || position > last)
        return std::string();
    std::string out = text.substr(position, last + 1 - position);
    position = last + 1;
    return out;
}

std::string Log::ConsoleMessages::get_log(std::basic_fstream<char>::pos_type max_size)
{
    if (!Log::file)
        logInternalFailure("log requested before the log file was opened");
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // The file is read through a second stream, which sees only what has been flushed.
    Log::file->flush();
    std::streampos end = Log::file->tellp();
    std::ifstream in(Log::path.c_str());
    if (!in || end < 0 || log_start < 0)
        return std::string();
    std::streamoff window = end - log_start;
    std::streamoff max = static_cast<std::streamoff>(max_size);
    if (window > max) {
        // With a start of 1000, an end of 5000 and a maximum of 3000, reading begins at 2000 and
        // then skips to the next line start. The skip gives up after 300 bytes, so a very long
        // line may appear cut.
        in.seekg(end - max);
        for (int i = 0; i < 300; ++i) {
            int c = in.get();
            if (c == EOF || c == '\n')
                break;
        }
    } else {
        in.seekg(log_start);
    }
    std::string out;
    std::streamoff toRead = end - in.tellg();
    if (toRead > 0) {
        out.resize(static_cast<size_t>(toRead));
        in.read(&out[0], toRead);
        // Trims the buffer to what was really read, in case the file gave less.
        out.resize(static_cast<size_t>(in.gcount()));
    }
    return out;
}

void Log::reset()
{
    std::lock_guard<std::recursive_mutex> guard(Log::mutex);
    // These repeat the initial values at the top of the file and must change together with them.
    stderr_level = 0;
    summary_level = 1;
    file_level = 2;
    capture_level = 0;
    file.reset();
    path.clear();
    pending.str(std::string());
    pending.clear();
    summary.str(std::string());
    summary.clear();
    capture.reset();
    at_line_start = true;
    depth = 0;
    batch_depth = 0;
    // The table cached in secret_table goes on its next call, which finds the list empty.
    secrets.clear();
}

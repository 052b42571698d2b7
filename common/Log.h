#ifndef COMMON_LOG_H
#define COMMON_LOG_H

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/SecretMask.h"

// The process-wide log. A record (Log::stream) holds the recursive log mutex
// from its construction to its destruction, so its pieces stay together.
// Recursive because a piece of a record may look a text up, and a missing
// text logs a warning of its own.
//
// Lock order (HACKING.md): the progress record's guard, the products'
// progress, the web back end's exchange and the lock file's state are taken
// before this one; the catalog's are taken inside it; the leaves (error
// report storage, pools) never hold it.
class Log {
public:
    static int stderr_level;
    static int summary_level;
    static int file_level;
    static int capture_level;
    static std::unique_ptr<std::ofstream> file;
    static std::string path;
    static std::ostringstream pending;
    static std::ostringstream summary;
    static std::unique_ptr<std::ostringstream> capture;
    static bool at_line_start;
    static int depth;
    static std::recursive_mutex mutex;

    static void open(const std::string& path, bool truncate);
    static std::string get_path();
    static std::string line_prefix();

    class stream {
    public:
        stream(int level, bool newline);
        ~stream();
        stream(const stream&) = delete;
        stream& operator=(const stream&) = delete;

        template <typename T>
        stream& operator<<(const T& value)
        {
            std::ostringstream out;
            out << value;
            return write(level, out.str());
        }
        stream& operator<<(const char* text) { return write(level, text ? text : ""); }
        stream& operator<<(char* text) { return *this << static_cast<const char*>(text); }
        stream& operator<<(const std::string& text) { return write(level, text); }
        stream& operator<<(bool value) { return write(level, value ? "true" : "false"); }
        stream& operator<<(const std::vector<std::string>& list);
        stream& operator<<(std::ostream& (*manip)(std::ostream&));

        stream& write(int level, const std::string& text);
        void write_raw(const char* bytes, size_t length);
        // Child output as the log keeps it: without control characters (C1
        // ones included) but the line end, UTF-8 as it is, U+FFFD for a byte
        // that is no UTF-8.
        static std::string strip_control(const char* bytes, size_t length);

    private:
        stream& writeMasked(int level, const std::string& text);
        void writeHeld();
        int level;
        bool newline;
        std::unique_lock<std::recursive_mutex> lock;
        // Holds the masked end of the pieces so far that the next piece may
        // complete into a password; it goes out with the next line end or
        // the record's end.
        SecretMask held;
        int heldLevel = 0;
    };

    // A child's output as it is read, one piece per read: each piece is one
    // record, and the end of a piece that may begin a password waits here
    // for the next piece or the end of the line, so a password cut by a
    // read boundary is masked as well. What is left goes out at the end.
    class Output {
    public:
        explicit Output(int level);
        ~Output();
        Output(const Output&) = delete;
        Output& operator=(const Output&) = delete;

        void write(const char* bytes, size_t length);
        void flush();

    private:
        int level;
        // The masks before and after the filter, and a UTF-8 character cut
        // by a read, which waits for its rest before it is filtered.
        SecretMask held;
        SecretMask filtered;
        std::string partial;
    };

    // Within a batch the log file is not flushed line by line, only when
    // the outermost batch ends: loops that log much (the resolver) hold one
    // for each phase. Whoever starts a child or exits inside a batch calls
    // flush first.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };
    static int batch_depth;
    static void flush();

    // Captures console-level texts for the web interface.
    class ConsoleMessages {
    public:
        ConsoleMessages();
        ~ConsoleMessages();
        ConsoleMessages(const ConsoleMessages&) = delete;
        ConsoleMessages& operator=(const ConsoleMessages&) = delete;

        std::string get_text();
        std::string get_new_text();
        std::string get_log(std::basic_fstream<char>::pos_type max_size);

    private:
        size_t position;
        std::streampos log_start;
    };

    // A password the run was given: every later record shows "***" in its
    // place, whatever brought it there (a child's output, say). Texts
    // shorter than 4 characters are not taken: they would mask ordinary
    // words.
    static void add_secret(const std::string& secret);
    static std::vector<std::string> secrets;
    // The text with no secret left in it, even where putting "***" in one
    // place would make another (a password made of '*', say).
    static std::string masked(const std::string& text);
    // The automaton of the secrets as they stand; null when there are none.
    static std::shared_ptr<const SecretMask::Table> secret_table();

    // Puts every setting and buffer back to its start value; tests only.
    static void reset();

private:
    static void write_raw_text(int level, const std::string& text);
};

#endif

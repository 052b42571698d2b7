/*
 * Gives a test an empty in-memory log from construction to destruction, with text() reading back
 * what Log::pending has gathered.
 */
#ifndef TESTS_COMMON_LOGCAPTURE_H
#define TESTS_COMMON_LOGCAPTURE_H

#include <string>

#include "common/Log.h"

// Collects the log text of one test (debug level included) in memory.
class LogCapture {
public:
    LogCapture()
    {
        Log::reset();
        Log::stderr_level = -1;
        Log::file_level = 3;
    }
    ~LogCapture() { Log::reset(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return Log::pending.str(); }
    bool has(const std::string& piece) const { return text().find(piece) != std::string::npos; }
    void clear()
    {
        // str() replaces the text but keeps the stream's error flags; clear() resets those and
        // leaves the text alone.
        Log::pending.str(std::string());
        Log::pending.clear();
    }
};

#endif

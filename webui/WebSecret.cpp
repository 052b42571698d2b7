/*
 * Draws secrets from the kernel's random source and removes them from the environment the process
 * was started with. randomBytes feeds randomLetters, which newWebSecret uses for a secret of fixed
 * length and makeWebSecret puts into WEB_SECRET. wipeStartupEnvironment works apart from these, on
 * the original memory block that setting a variable anew leaves as it was.
 */
#include "webui/WebSecret.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Environment.h"
#include "common/error.h"

void randomBytes(unsigned char* bytes, size_t count)
{
    while (count > 0) {
        // getrandom may give fewer bytes than asked for, so the loop moves on by what came; a
        // signal before any byte arrived only means another try.
        ssize_t got = ::getrandom(bytes, count, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw error(ERR_SYSTEM, 2, 1, 2) << "Can't read random data: " << std::strerror(errno);
        bytes += got;
        count -= static_cast<size_t>(got);
    }
}

std::string randomLetters(size_t count)
{
    std::string letters;
    letters.reserve(count);
    unsigned char pool[64];
    while (letters.size() < count) {
        randomBytes(pool, sizeof pool);
        // Byte 233 gives 233 % 26 = 25, a 'z', and ends the ninth full round of the alphabet;
        // higher bytes are dropped, so one pool may not be enough and the outer loop draws again.
        for (unsigned char byte : pool) {
            // 234 = 9 * 26: bytes above it would favour the first letters.
            if (byte < 234 && letters.size() < count)
                letters += static_cast<char>('a' + byte % 26);
        }
    }
    explicit_bzero(pool, sizeof pool);
    return letters;
}

std::string newWebSecret()
{
    return randomLetters(WEB_SECRET_LENGTH);
}

void makeWebSecret()
{
    setEnv("WEB_SECRET", newWebSecret());
}

void wipeStartupEnvironment(const char* name)
{
    // Fields 50 and 51 of the process's stat line: where the block lies.
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line))
        return;
    // The name in parentheses may itself hold blanks and ')', so fields are counted from the last
    // ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos)
        return;
    std::istringstream fields(line.substr(close + 1));
    std::vector<std::string> after;
    for (std::string field; fields >> field;)
        after.push_back(field);
    // The first field after the name is field 3.
    if (after.size() < 49)
        return;
    char* start = reinterpret_cast<char*>(std::strtoull(after[47].c_str(), nullptr, 10));
    char* end = reinterpret_cast<char*>(std::strtoull(after[48].c_str(), nullptr, 10));
    if (!start || end <= start)
        return;
    const size_t length = std::strlen(name);
    for (char* entry = start; entry < end;) {
        size_t size = strnlen(entry, static_cast<size_t>(end - entry));
        if (size > length && std::strncmp(entry, name, length) == 0 && entry[length] == '=')
            explicit_bzero(entry + length + 1, size - length - 1);
        // The size was measured before the wipe, so the step passes over the zeroed value to the
        // next entry.
        entry += size + 1;
    }
}

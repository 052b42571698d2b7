#include "webui/WebSecret.h"

#include <errno.h>
#include <sys/random.h>

#include <cstring>

#include "common/Environment.h"
#include "common/error.h"

void randomBytes(unsigned char* bytes, size_t count)
{
    while (count > 0) {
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

#include "webui/WebSecret.h"

#include <errno.h>
#include <sys/random.h>

#include <cstring>

#include "common/Environment.h"
#include "common/error.h"

namespace {

// One random byte from the kernel's cryptographic source.
unsigned char randomByte()
{
    unsigned char byte;
    for (;;) {
        ssize_t got = ::getrandom(&byte, 1, 0);
        if (got == 1)
            return byte;
        if (got < 0 && errno != EINTR)
            throw error(ERR_SYSTEM, 2, 1, 2) << "Can't read random data: " << std::strerror(errno);
    }
}

}  // namespace

std::string newWebSecret()
{
    std::string secret;
    while (secret.size() < static_cast<size_t>(WEB_SECRET_LENGTH)) {
        unsigned char byte = randomByte();
        // 234 = 9 * 26: bytes above it would favour the first letters.
        if (byte >= 234)
            continue;
        secret += static_cast<char>('a' + byte % 26);
    }
    return secret;
}

void makeWebSecret()
{
    setEnv("WEB_SECRET", newWebSecret());
}

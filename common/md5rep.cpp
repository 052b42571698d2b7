/*
 * Computes MD5 digests over streamed bytes, files and hex text, and keeps 16-byte digests in one
 * process-wide pool. A context must pass through md5_init, then md5_update as often as needed,
 * then md5_final or md5_hex, which end it; md5_file runs that whole sequence over a file read in 8
 * KB blocks. The pool cuts records in address order from large chunks under a mutex. A record is
 * reached either by pointer from md5repAllocate or by a 32-bit number from md5repStore that
 * md5repRecord turns back into an address.
 */
#include "md5rep.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "common/StringUtils.h"
#include "common/error.h"

namespace {

const char HEX_DIGITS[] = "0123456789abcdef";

// One 0x80 byte followed by zeros. md5_final takes at most 64 bytes from here, when 56 bytes are
// pending.
const unsigned char PADDING[64] = {0x80};

// n must lie between 1 and 31, since a shift by 32 is undefined; the SHIFTS values run from 4 to
// 23.
inline std::uint32_t rotl(std::uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// Per-step shift amounts and the sine-derived constants of RFC 1321.
const int SHIFTS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const std::uint32_t SINES[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Mixes one 64-byte block into state. Words are built byte by byte, low byte first, so the result
// does not depend on the host's byte order and block may have any alignment.
void transform(std::uint32_t state[4], const unsigned char block[64])
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = static_cast<std::uint32_t>(block[i * 4]) |
               (static_cast<std::uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<std::uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<std::uint32_t>(block[i * 4 + 3]) << 24);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;
        // Every round of 16 steps reads all 16 words once, in its own order: step 16 takes word
        // (5*16+1)%16 = 1, step 17 takes word 6.
        switch (i / 16) {
        case 0: f = F(b, c, d); k = i; break;
        case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
        case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
        default: f = I(b, c, d); k = (7 * i) % 16; break;
        }
        std::uint32_t next = b + rotl(a + f + SINES[i] + x[k], SHIFTS[i]);
        // next had to be computed first, because it uses the old values of all four registers that
        // now shift along by one.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof x);
}

// Writes each word low byte first, so 0x67452301 becomes 01 23 45 67. out needs room for 4 * words
// bytes.
void encode(unsigned char* out, const std::uint32_t* in, std::size_t words)
{
    for (std::size_t i = 0; i < words; ++i) {
        out[i * 4] = static_cast<unsigned char>(in[i]);
        out[i * 4 + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[i * 4 + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[i * 4 + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}


}  // namespace

void md5_init(md5_context* ctx)
{
    ctx->count[0] = ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void md5_update(md5_context* ctx, const unsigned char* data, std::size_t length)
{
    // Bytes waiting in buffer are not stored separately but derived from the bit count: after 70
    // bytes the count is 560, and 560 >> 3 & 63 gives 6.
    std::size_t index = (ctx->count[0] >> 3) & 0x3F;
    std::uint64_t bits = (static_cast<std::uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) +
                         (static_cast<std::uint64_t>(length) << 3);
    ctx->count[0] = static_cast<std::uint32_t>(bits);
    ctx->count[1] = static_cast<std::uint32_t>(bits >> 32);

    std::size_t partLen = 64 - index;
    std::size_t i = 0;
    // With 6 bytes pending and 200 new ones, 58 complete the buffer, two blocks are hashed
    // straight from data at 58 and 122, and the last 14 wait in buffer. A call with zero length
    // does not touch data.
    if (length >= partLen) {
        std::memcpy(&ctx->buffer[index], data, partLen);
        transform(ctx->state, ctx->buffer);
        for (i = partLen; i + 63 < length; i += 64)
            transform(ctx->state, &data[i]);
        index = 0;
    }
    if (length > i)
        std::memcpy(&ctx->buffer[index], &data[i], length - i);
}

void md5_final(unsigned char digest[MD5_DIGEST_SIZE], md5_context* ctx)
{
    unsigned char bits[8];
    // The length must be saved before padding, because md5_update counts the padding bytes as
    // well.
    encode(bits, ctx->count, 2);
    std::size_t index = (ctx->count[0] >> 3) & 0x3F;
    // Leaves exactly 8 bytes for the length at the end of a block: 10 pending bytes take 46 of
    // padding, while 60 take 60 and spill into a further block.
    std::size_t padLen = index < 56 ? 56 - index : 120 - index;
    md5_update(ctx, PADDING, padLen);
    md5_update(ctx, bits, 8);
    encode(digest, ctx->state, 4);
    std::memset(ctx, 0, sizeof *ctx);
}

char* md5_hex(md5_context* ctx, char* buffer)
{
    // Allocation comes before md5_final, so a failed malloc returns null with the context still
    // intact.
    if (!buffer) {
        buffer = static_cast<char*>(std::malloc(2 * MD5_DIGEST_SIZE + 1));
        if (!buffer)
            return nullptr;
    }
    unsigned char digest[MD5_DIGEST_SIZE];
    md5_final(digest, ctx);
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        buffer[2 * i] = HEX_DIGITS[digest[i] >> 4];
        buffer[2 * i + 1] = HEX_DIGITS[digest[i] & 0x0F];
    }
    buffer[2 * MD5_DIGEST_SIZE] = '\0';
    return buffer;
}

char* md5_file(const std::string& path, char* buffer)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return nullptr;
    md5_context ctx;
    md5_init(&ctx);
    unsigned char block[8192];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        md5_update(&ctx, block, got);
    // fclose may change errno, so the value from before it is put back.
    int err = errno;
    std::fclose(file);
    errno = err;
    return md5_hex(&ctx, buffer);
}

std::string md5FileHex(const std::string& path)
{
    char buffer[2 * MD5_DIGEST_SIZE + 1];
    // The local buffer means md5_hex does not allocate, so there is nothing to free here.
    return md5_file(path, buffer) ? std::string(buffer) : std::string();
}

void md5FromHex(unsigned char digest[MD5_DIGEST_SIZE], const char* text)
{
    // Null text counts as empty and yields the all-zero digest.
    std::size_t length = text ? std::strlen(text) : 0;
    if (length == 0) {
        std::memset(digest, 0, MD5_DIGEST_SIZE);
        return;
    }
    if (length != 32 && length != 64) {
        error e(3, 1, 1, 3);
        e << "MD5 string size is not 32- " << length << " " << text;
        throw e;
    }
    // Bytes are written as digits are read, so after a throw the digest holds a mix of new and old
    // bytes. With 64 characters the second half is not checked.
    for (std::size_t i = 0; i < 2 * MD5_DIGEST_SIZE; ++i) {
        int value = hexDigitValue(text[i]);
        if (value < 0) {
            error e(3, 1, 1, 3);
            e << "MD5 string contains non-hex symbol: " << text[i] << " ("
              << static_cast<int>(static_cast<signed char>(text[i])) << ")";
            throw e;
        }
        // The high digit sets the whole byte and the low one is merged in: "a7" gives 0xa0, then
        // 0xa7.
        if (i % 2 == 0)
            digest[i / 2] = static_cast<unsigned char>(value << 4);
        else
            digest[i / 2] = static_cast<unsigned char>(digest[i / 2] | value);
    }
}

std::string md5ToHex(const unsigned char digest[MD5_DIGEST_SIZE])
{
    std::string out(2 * MD5_DIGEST_SIZE, '0');
    for (std::size_t i = 0; i < MD5_DIGEST_SIZE; ++i) {
        out[2 * i] = HEX_DIGITS[digest[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[digest[i] & 0x0F];
    }
    return out;
}

namespace {

// Room for 2^32 records; the table of chunks is fixed in size, so that a
// reader of a ref never meets it while it moves.
const std::size_t MAX_CHUNKS = (std::size_t(1) << 32) / MD5REP_CHUNK_RECORDS;

// position and left describe the unused tail of the newest chunk; older chunks are full. Records
// do not move once handed out.
struct DigestPool {
    std::mutex lock;  // lock order: a leaf
    unsigned char* position = nullptr;
    std::size_t left = 0;
    // Chunks are kept reachable for the life of the process.
    unsigned char** chunks = static_cast<unsigned char**>(std::calloc(MAX_CHUNKS, sizeof(unsigned char*)));
    std::size_t chunkCount = 0;
};

// The next record; the caller holds the lock.
unsigned char* takeRecord(DigestPool& pool)
{
    if (pool.left == 0) {
        // The last table slot stays unused, which keeps the highest ref, counted from 1, within 32
        // bits.
        if (!pool.chunks || pool.chunkCount + 1 >= MAX_CHUNKS)
            throw std::bad_alloc();
        unsigned char* chunk = static_cast<unsigned char*>(
            std::calloc(MD5REP_CHUNK_RECORDS, MD5_DIGEST_SIZE));
        if (!chunk)
            throw std::bad_alloc();
        // The pool changes only after the allocation succeeded, so a throw leaves it as it was.
        pool.chunks[pool.chunkCount++] = chunk;
        pool.position = chunk;
        pool.left = MD5REP_CHUNK_RECORDS;
    }
    unsigned char* record = pool.position;
    pool.position += MD5_DIGEST_SIZE;
    --pool.left;
    return record;
}

DigestPool& digestPool()
{
    // Never destroyed: records may be used by destructors of other statics.
    static DigestPool* pool = new DigestPool;
    return *pool;
}

}  // namespace

void* md5repAllocate(std::size_t size)
{
    if (size != MD5_DIGEST_SIZE)
        throw internalError("md5rep.h", 9);
    DigestPool& pool = digestPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return takeRecord(pool);
}

uint32_t md5repStore(const unsigned char digest[MD5_DIGEST_SIZE])
{
    DigestPool& pool = digestPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    unsigned char* record = takeRecord(pool);
    std::memcpy(record, digest, MD5_DIGEST_SIZE);
    // Both figures must be read under the same lock as takeRecord, while they still describe this
    // record. The first record gives 0 * 16384 + 0 + 1 = 1, the first of the second chunk gives
    // 16385.
    const std::size_t chunk = pool.chunkCount - 1;
    const std::size_t index = MD5REP_CHUNK_RECORDS - pool.left - 1;
    return static_cast<uint32_t>(chunk * MD5REP_CHUNK_RECORDS + index + 1);
}

const unsigned char* md5repRecord(uint32_t ref)
{
    // Reverses md5repStore: 16385 becomes 16384, which is chunk 1, offset 0. ref must come from
    // md5repStore; 0 would wrap round to the largest value.
    --ref;
    return digestPool().chunks[ref / MD5REP_CHUNK_RECORDS] + (ref % MD5REP_CHUNK_RECORDS) * MD5_DIGEST_SIZE;
}

// Records are not reused, so pointers and refs to them stay valid after a release.
void md5repRelease(void*) {}

std::size_t md5repRecordsLeft()
{
    // Gives 0 before the first record and when a chunk has just been used up, as the next chunk is
    // made on demand.
    DigestPool& pool = digestPool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.left;
}

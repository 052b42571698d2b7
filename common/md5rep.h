#ifndef COMMON_MD5REP_H
#define COMMON_MD5REP_H

#include <cstddef>
#include <cstdint>
#include <string>

// MD5 (RFC 1321).
struct md5_context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bits, low word first
    unsigned char buffer[64];
};

const std::size_t MD5_DIGEST_SIZE = 16;

void md5_init(md5_context* ctx);
void md5_update(md5_context* ctx, const unsigned char* data, std::size_t length);
// Digest in RFC byte order; then zeroes the context.
void md5_final(unsigned char digest[MD5_DIGEST_SIZE], md5_context* ctx);
// Finalizes and writes 32 lower-case hex digits and a NUL into buffer
// (at least 33 bytes; null: malloc'ed, owned by the caller). Returns it.
char* md5_hex(md5_context* ctx, char* buffer);

// Digest of a file's bytes as 32 lower-case hex digits and a NUL in buffer
// (as md5_hex). Null when the file cannot be opened, errno kept.
char* md5_file(const std::string& path, char* buffer);
// The same as a string; empty when the file cannot be opened.
std::string md5FileHex(const std::string& path);

// Sets a 16-byte digest from text: "" gives all zero; 32 or 64 characters:
// the first 32 read as hex pairs (either case). Otherwise, or for a non-hex
// character, raises error (3,1,1,3). Backs DependencyFile::md5rep_t::fromHex.
void md5FromHex(unsigned char digest[MD5_DIGEST_SIZE], const char* text);
// The digest as 32 lower-case hex digits.
std::string md5ToHex(const unsigned char digest[MD5_DIGEST_SIZE]);

// Pooled 16-byte digest records for DependencyFile::md5rep_t's operator new
// and delete: handed out zeroed from chunks of MD5REP_CHUNK_RECORDS records,
// in address order, never returned. A size other than 16 raises the
// internal error. Thread-safe.
const std::size_t MD5REP_CHUNK_RECORDS = 16384;
void* md5repAllocate(std::size_t size);
void md5repRelease(void* record);
// Records left in the current chunk (for tests).
std::size_t md5repRecordsLeft();
// A copy of the digest in a record of the same pool, named by a four-byte
// ref (never 0) for objects that a package list holds by the hundred
// thousand; md5repRecord gives it back, to any thread, without a lock.
uint32_t md5repStore(const unsigned char digest[MD5_DIGEST_SIZE]);
const unsigned char* md5repRecord(uint32_t ref);

#endif

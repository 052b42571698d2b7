/*
 * Checks MD5 digests computed from memory and from files, the conversion between digests and hex
 * text, and a pool that hands out 16-byte digest records in chunks. The known digests of one table
 * are run through both the memory and the file functions, so the two paths are held to the same
 * answers. The pool is shared by the process and its records are not given back, so a pool test
 * cannot assume that it starts with an untouched chunk.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/error.h"
#include "common/md5rep.h"
#include "support/TempDir.h"

namespace {

// The test suite of RFC 1321, appendix A.5.
const struct {
    const char* message;
    const char* digest;
} RFC_SUITE[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5Test, RfcSuiteInMemoryAndInPieces)
{
    for (const auto& c : RFC_SUITE) {
        md5_context ctx;
        md5_init(&ctx);
        md5_update(&ctx, reinterpret_cast<const unsigned char*>(c.message), std::strlen(c.message));
        // Room for 32 hex digits and the terminating null.
        char hex[33];
        EXPECT_STREQ(c.digest, md5_hex(&ctx, hex)) << c.message;
        // The context is wiped once the digest is taken.
        md5_context zero;
        std::memset(&zero, 0, sizeof zero);
        // Both structs are compared as raw bytes, padding included, which is why zero is filled
        // with memset.
        EXPECT_EQ(0, std::memcmp(&zero, &ctx, sizeof ctx));

        // Byte by byte gives the same digest.
        md5_init(&ctx);
        // The wiped context had to be initialised again first. For the empty message this loop
        // does not run, and md5_final follows md5_init directly.
        for (const char* p = c.message; *p; ++p)
            md5_update(&ctx, reinterpret_cast<const unsigned char*>(p), 1);
        unsigned char raw[MD5_DIGEST_SIZE];
        md5_final(raw, &ctx);
        EXPECT_EQ(c.digest, md5ToHex(raw)) << c.message;
    }
}

TEST(Md5Test, FilesOfTheSuiteAndLargerThanOneBlock)
{
    TempDir dir;
    for (const auto& c : RFC_SUITE) {
        // The same file name is used again, so each message has to replace the one before it.
        std::string path = dir.write("m", c.message);
        char hex[33];
        EXPECT_STREQ(c.digest, md5_file(path, hex)) << c.message;
        EXPECT_EQ(c.digest, md5FileHex(path));
    }
    // 1,000,000 'a' (a well-known MD5 vector) spans many 8192-byte reads,
    // the last one partial.
    std::string path = dir.write("million", std::string(1000000, 'a'));
    // 122 full reads cover 999,424 bytes and leave 576 for the last one.
    EXPECT_EQ("7707d6ae4e027c70eea2a935c2296f21", md5FileHex(path));
    // A null buffer is allocated for the caller.
    char* owned = md5_file(path, nullptr);
    ASSERT_NE(nullptr, owned);
    EXPECT_STREQ("7707d6ae4e027c70eea2a935c2296f21", owned);
    // The buffer belongs to the caller and is released with free, not delete[].
    std::free(owned);
}

TEST(Md5Test, MissingFileGivesNullAndKeepsErrno)
{
    char hex[33];
    // Cleared first, so that the ENOENT seen below must come from this call and not from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(nullptr, md5_file("/nonexistent/dir/file", hex));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ("", md5FileHex("/nonexistent/dir/file"));
}

TEST(Md5Test, FromHex)
{
    unsigned char digest[MD5_DIGEST_SIZE];
    // Digits of either case are accepted; md5ToHex writes lower case.
    md5FromHex(digest, "900150983CD24FB0d6963f7d28e17f72");
    EXPECT_EQ("900150983cd24fb0d6963f7d28e17f72", md5ToHex(digest));
    // Of 64 characters the second half is not examined.
    md5FromHex(digest, "0cc175b9c0f1b6a831c399e269772661zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    EXPECT_EQ("0cc175b9c0f1b6a831c399e269772661", md5ToHex(digest));
    // An empty string is no error but gives a digest of sixteen zero bytes.
    md5FromHex(digest, "");
    EXPECT_EQ(std::string(32, '0'), md5ToHex(digest));

    // Lengths just below and above 32 are refused with the length and the text in the message. A
    // non-hex symbol is reported with its value as a signed char: 0xe9 is 233, and 233 - 256 gives
    // -23.
    const struct {
        std::string text;
        std::string error;
    } bad[] = {
        {std::string(31, 'a'), "MD5 string size is not 32- 31 " + std::string(31, 'a') + "\n"},
        {std::string(33, 'a'), "MD5 string size is not 32- 33 " + std::string(33, 'a') + "\n"},
        {"0cc175b9c0f1b6a8g1c399e269772661", "MD5 string contains non-hex symbol: g (103)\n"},
        {"0cc175b9c0f1b6a8\xe9" "1c399e269772661", "MD5 string contains non-hex symbol: \xe9 (-23)\n"},
    };
    for (const auto& c : bad) {
        try {
            md5FromHex(digest, c.text.c_str());
            // ADD_FAILURE records the failure and lets the remaining cases run, where FAIL would
            // leave the test.
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const error& e) {
            EXPECT_EQ(3, e.e_class);
            EXPECT_EQ(1, e.rep);
            EXPECT_EQ(1, e.sys);
            EXPECT_EQ(3, e.supp);
            EXPECT_EQ(c.error, e.getText());
        }
    }
}

TEST(Md5Test, DigestPoolHandsOutZeroedRecordsInChunks)
{
    // Use up the current chunk so the test starts at a fresh one.
    while (md5repRecordsLeft() != 0)
        std::memset(md5repAllocate(16), 0xff, 16);
    // The count was 0, so this allocation opens a new chunk and first is its start. The checks
    // below depend on that: they step through the chunk 16 bytes at a time from here and read it
    // as one zeroed block.
    unsigned char* first = static_cast<unsigned char*>(md5repAllocate(16));
    EXPECT_EQ(MD5REP_CHUNK_RECORDS - 1, md5repRecordsLeft());
    unsigned char* previous = first;
    for (std::size_t i = 1; i < MD5REP_CHUNK_RECORDS; ++i) {
        unsigned char* record = static_cast<unsigned char*>(md5repAllocate(16));
        ASSERT_EQ(previous + 16, record) << i;
        previous = record;
    }
    for (std::size_t i = 0; i < 16 * MD5REP_CHUNK_RECORDS; ++i)
        ASSERT_EQ(0, first[i]) << i;
    md5repRelease(first);  // gives nothing back
    EXPECT_EQ(0u, md5repRecordsLeft());
    md5repAllocate(16);  // the 16385th starts a new chunk
    EXPECT_EQ(MD5REP_CHUNK_RECORDS - 1, md5repRecordsLeft());
}

// Refs name their records across chunks, and records handed out by
// md5repAllocate in between take nothing from them.
TEST(Md5Test, StoredDigestsComeBackByTheirRefs)
{
    std::vector<std::pair<uint32_t, unsigned char>> stored;
    // Three digests more than a chunk holds, so the refs are bound to span at least two chunks.
    for (std::size_t i = 0; i < MD5REP_CHUNK_RECORDS + 3; ++i) {
        unsigned char digest[16];
        // The remainder fits in a byte and is what the final loop looks for: i = 300 stores 49.
        std::memset(digest, static_cast<int>(i % 251), sizeof(digest));
        digest[15] = static_cast<unsigned char>(i >> 8);
        if (i % 1000 == 0)
            std::memset(md5repAllocate(16), 0xee, 16);
        const uint32_t ref = md5repStore(digest);
        // 0 is not a valid ref, which leaves it free to mean "no record".
        ASSERT_NE(0u, ref);
        stored.emplace_back(ref, static_cast<unsigned char>(i % 251));
        // Reads back at once, through the other marked byte: at i = 4096 byte 15 must be 16.
        if (i % 4096 == 0) {
            ASSERT_EQ(static_cast<unsigned char>(i >> 8), md5repRecord(ref)[15]);
        }
    }
    // Looked up after the last store, so a record that was moved or overwritten by later chunks
    // would show here.
    for (const auto& s : stored)
        ASSERT_EQ(s.second, md5repRecord(s.first)[0]) << s.first;
}

TEST(Md5Test, DigestPoolRefusesOtherSizes)
{
    try {
        md5repAllocate(20);
        FAIL() << "no error";
    } catch (const error& e) {
        EXPECT_EQ(3, e.e_class);
        EXPECT_EQ(3, e.supp);
        // The location is part of the expected message text, so rewording the error breaks this
        // test.
        EXPECT_NE(std::string::npos, e.getText().find("md5rep.h, line 9.")) << e.getText();
    }
}

}  // namespace

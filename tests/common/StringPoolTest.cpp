#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/StringPool.h"

namespace {

TEST(StringPoolTest, EqualTextsShareOneCopy)
{
    StringPool pool;
    std::string name = "noarch";
    const char* first = pool.insert(name.c_str());
    name[0] = 'N';  // the pool keeps its own copy
    EXPECT_STREQ("noarch", first);
    EXPECT_EQ(first, pool.insert("noarch"));
    EXPECT_NE(first, pool.insert("Noarch"));
    const char* empty = pool.insert("");
    EXPECT_STREQ("", empty);
    EXPECT_EQ(empty, pool.insert(""));
    EXPECT_EQ(3u, pool.size());
    EXPECT_EQ(nullptr, pool.insert(nullptr));
}

TEST(StringPoolTest, SameHashDifferentTexts)
{
    // h = 5h + c: "aB" = 5*97+66 = 551 and "b=" = 5*98+61 = 551.
    StringPool pool;
    const char* x = pool.insert("aB");
    const char* y = pool.insert("b=");
    EXPECT_NE(x, y);
    EXPECT_STREQ("aB", x);
    EXPECT_STREQ("b=", y);
    EXPECT_EQ(x, pool.insert("aB"));
    EXPECT_EQ(y, pool.insert("b="));
}

TEST(StringPoolTest, IndexGrowthKeepsEveryPointer)
{
    StringPool pool;
    // 256 slots at most 80 % full; each growth doubles them.
    const size_t first = pool.bucketCount();
    EXPECT_EQ(205u, first);
    std::vector<const char*> pointers;
    for (size_t i = 0; i < first; ++i)
        pointers.push_back(pool.insert(("pkg-" + std::to_string(i)).c_str()));
    EXPECT_EQ(first, pool.bucketCount());
    pointers.push_back(pool.insert(("pkg-" + std::to_string(first)).c_str()));
    EXPECT_EQ(410u, pool.bucketCount());
    for (size_t i = first + 1; i < 5000; ++i)
        pointers.push_back(pool.insert(("pkg-" + std::to_string(i)).c_str()));
    EXPECT_EQ(6554u, pool.bucketCount());
    for (int i = 0; i < 5000; ++i) {
        std::string text = "pkg-" + std::to_string(i);
        ASSERT_STREQ(text.c_str(), pointers[i]);
        ASSERT_EQ(pointers[i], pool.insert(text.c_str())) << text;
    }
    EXPECT_EQ(5000u, pool.size());
}

TEST(StringPoolTest, ChunkPlacement)
{
    StringPool pool;
    const char* a = pool.insert("abc");    // 4 bytes with NUL
    const char* b = pool.insert("abcde");  // aligned to the next multiple of 4
    EXPECT_EQ(a + 4, b);
    const char* c = pool.insert("x");
    EXPECT_EQ(b + 8, c);

    // Does not fit the rest of the chunk: a new one; the next text follows it.
    std::string big(65000, 'b');
    const char* bigCopy = pool.insert(big.c_str());
    EXPECT_EQ(big, bigCopy);
    std::string bigger(65000, 'c');
    const char* second = pool.insert(bigger.c_str());
    EXPECT_EQ(bigger, second);
    const char* after = pool.insert("after");
    EXPECT_EQ(second + 65000 + 4, after);  // 65001 rounded up to 65004

    // Larger than any chunk: stored whole, and the current chunk goes on.
    std::string huge(200000, 'h');
    const char* hugeCopy = pool.insert(huge.c_str());
    EXPECT_EQ(huge, hugeCopy);
    EXPECT_EQ(hugeCopy, pool.insert(huge.c_str()));
    const char* next = pool.insert("next");
    EXPECT_EQ(after + 8, next);
}

TEST(StringPoolTest, ProcessWidePool)
{
    const char* a = StringPool::intern("x86_64");
    EXPECT_EQ(a, StringPool::intern(std::string("x86_64")));
    EXPECT_EQ(a, StringPool::instance().insert("x86_64"));
    const uint32_t ref = StringPool::internRef("x86_64", 6);
    EXPECT_NE(0u, ref);
    EXPECT_EQ(a, StringPool::textOf(ref));
}

// A ref names its text wherever the text lies: in a chunk, in a later
// region, or stored whole for its size.
TEST(StringPoolTest, RefsNameTheirTexts)
{
    StringPool pool;
    std::vector<std::pair<uint32_t, std::string>> made;
    for (int i = 0; i < 60000; ++i) {
        std::string text = "name-" + std::to_string(i) + std::string(static_cast<size_t>(i % 100), 'x');
        made.emplace_back(pool.insertRef(text.data(), text.size()), text);
    }
    const std::string huge(200000, 'h');
    made.emplace_back(pool.insertRef(huge.data(), huge.size()), huge);
    for (const auto& m : made) {
        ASSERT_EQ(m.second, pool.at(m.first));
        ASSERT_EQ(m.first, pool.insertRef(m.second.data(), m.second.size()));
        ASSERT_EQ(pool.at(m.first), pool.insert(m.second.c_str()));
    }
}

}  // namespace

namespace {

TEST(StringPoolTest, TextsGivenByLength)
{
    StringPool pool;
    const char* whole = pool.insert("libfoo");
    EXPECT_EQ(whole, pool.insert("libfoo >= 1.0", 6));
    EXPECT_EQ(pool.insert("lib"), pool.insert("libfoo", 3));
    EXPECT_STREQ("lib", pool.insert("libfoo", 3));
    EXPECT_EQ(pool.insert(""), pool.insert("x", 0));
    // Long texts that differ in one middle byte, or in their length only.
    std::string a(100, 'a');
    std::string b = a;
    b[50] = 'b';
    EXPECT_NE(pool.insert(a.c_str()), pool.insert(b.c_str()));
    EXPECT_NE(pool.insert(a.c_str()), pool.insert(a.c_str(), 99));
    EXPECT_EQ(pool.insert(a.c_str(), 99), pool.insert(std::string(99, 'a').c_str()));
    EXPECT_EQ(6u, pool.size());
}


// A slot keeps the hash but not the length: texts that share a hash and
// their first bytes are told apart by where the kept text ends.
TEST(StringPoolTest, TextsOfOneHashThatArePrefixesOfEachOther)
{
    StringPool pool;
    const uint32_t shared = 0x1234u;
    const std::string texts[] = {"libfoo", "libfo", "libfoo2", "l", "libfop"};
    std::vector<uint32_t> refs;
    for (const std::string& text : texts)
        refs.push_back(pool.insertRef(text.data(), text.size(), shared));
    for (size_t i = 0; i < refs.size(); ++i) {
        EXPECT_STREQ(texts[i].c_str(), pool.at(refs[i])) << texts[i];
        EXPECT_EQ(refs[i], pool.insertRef(texts[i].data(), texts[i].size(), shared)) << texts[i];
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(refs[j], refs[i]) << texts[j] << " and " << texts[i];
    }
    // Given by length inside a longer text, as the readers give names.
    EXPECT_EQ(refs[1], pool.insertRef("libfo >= 1", 5, shared));
    EXPECT_EQ(5u, pool.size());
}

}  // namespace


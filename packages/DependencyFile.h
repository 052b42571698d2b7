#ifndef PACKAGES_DEPENDENCYFILE_H
#define PACKAGES_DEPENDENCYFILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/StringPool.h"
#include "packages/Dependency.h"

// A file of a package (as a provide) or a path requirement: the path split
// into interned directory and base name, the mode, and the digest or the
// link target.
class DependencyFile : public Dependency {
public:
    // A 16-byte file digest. Records handed out by new come from a pool and
    // are never given back: repositories hold hundreds of thousands of them.
    struct md5rep_t {
        unsigned char bytes[16];

        static void* operator new(size_t size);
        static void operator delete(void* p);

        // "" gives all zeros; 32 or 64 hex digits give the first 16 bytes.
        static md5rep_t fromHex(const std::string& text);
        // The same for the length bytes at text.
        static md5rep_t fromHex(const char* text, size_t length);
        // The same for 32 or 64 hex digits only, without a throw: false for
        // any other text, which fromHex() takes or refuses.
        static bool fromHexDigits(const char* text, size_t length, md5rep_t& result) noexcept;
        std::string toHex() const;
        bool isZero() const;
        bool operator==(const md5rep_t& other) const;
    };

private:
    // Which of the two the fact below holds. First, to fill the byte the
    // base leaves free behind its kind tag.
    uint8_t holdsDigest : 1;

public:
    // rpm's file mode, which is 16 bits wide.
    uint16_t mode;

    // Interned; the directory up to and including the last "/".
    const char* directory() const { return StringPool::textOf(directoryRef); }
    const char* basename() const { return StringPool::textOf(basenameRef); }

    DependencyFile(const std::string& path, int32_t mode, const std::string& digestOrLink,
                   Package* owner);
    // The same for the length bytes at path, which hold no NUL.
    DependencyFile(const char* path, size_t length, int32_t mode, const std::string& digestOrLink,
                   Package* owner);
    ~DependencyFile() = default;

    static const Kind KIND = KIND_FILE;

    // From a pool of their own; memory is kept until the process ends.
    // Made so, a file dependency has no resolver list.
    static void* operator new(size_t size);
    static void operator delete(void* p);

    // Regular files only, null for others; pooled, and kept until the
    // process ends.
    const md5rep_t* digest() const;
    // Symbolic links and other non-regular files; "" for regular files.
    const char* linkTarget() const;
    void setPath(const std::string& path);
    std::string getDigestText() const;
    bool isDirectory() const;
    // rpm's file type of the mode (8 regular, 4 directory, 10 link, ...).
    int fileType() const;

    using Dependency::matches;
    using Dependency::sameName;

    std::string getName() const;
    bool matches(const Dependency* other) const;
    uint32_t hash() const;
    bool sameName(const Dependency* other) const;
    bool equals(const dependency_ptr& other) const;
    dependency_ptr clone() const;
    void print(std::ostream& out) const;

private:
    friend class Dependency;
    // A slot for one with a resolver list: the list's room, then the file's.
    static void* takeListed();

    explicit DependencyFile(const DependencyFile& from);
    void setPath(const char* path, size_t length);
    // Once, while constructing: the file type decides which it is.
    void setDigestOrLink(const std::string& text);

    // Four-byte refs, so that a file takes 32 bytes of its pool. A file has
    // a digest or a link target, never both: they share one ref, 0 for
    // neither.
    uint32_t directoryRef;
    uint32_t basenameRef;
    uint32_t factRef;
};

inline DependencyFile* Dependency::asFile()
{
    return kind() == KIND_FILE ? static_cast<DependencyFile*>(this) : nullptr;
}

inline const DependencyFile* Dependency::asFile() const
{
    return kind() == KIND_FILE ? static_cast<const DependencyFile*>(this) : nullptr;
}

#endif

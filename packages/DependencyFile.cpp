#include "packages/DependencyFile.h"

#include <rpm/rpmfi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <new>
#include <vector>

#include "common/MappedMemory.h"
#include "common/StringUtils.h"
#include "common/StringPool.h"
#include "common/md5rep.h"
#include "common/error.h"

namespace {

const size_t FILES_PER_CHUNK = 16384;

// Slots are mapped in this many at a time: one fault for each instead of
// one for each page, while the last chunk of a list does not take memory
// for the slots it never hands out.
const size_t SLOTS_MAPPED_AT_ONCE = 2048;

// Hands out fixed-size slots from chunks that are never freed. The chunks
// stay listed so that leak checkers see them as reachable.
class SlotPool {
public:
    SlotPool(size_t slotSize, size_t perChunk) : slotSize(slotSize), perChunk(perChunk) {}

    void* take()
    {
        if (used == perChunk || chunks.empty()) {
            chunks.push_back(static_cast<char*>(::operator new(slotSize * perChunk)));
            used = 0;
        }
        if (used % SLOTS_MAPPED_AT_ONCE == 0)
            MappedMemory::mapInAtOnce(chunks.back() + slotSize * used,
                                      slotSize * std::min(SLOTS_MAPPED_AT_ONCE, perChunk - used));
        return chunks.back() + slotSize * used++;
    }

private:
    size_t slotSize;
    size_t perChunk;
    size_t used = 0;
    std::vector<char*> chunks;
};

SlotPool& filePool()
{
    static SlotPool* pool = new SlotPool(sizeof(DependencyFile), FILES_PER_CHUNK);
    return *pool;
}

// Files that are resolved against provides carry a resolver list in front.
SlotPool& listedFilePool()
{
    static SlotPool* pool = new SlotPool(sizeof(ResolverList) + sizeof(DependencyFile), FILES_PER_CHUNK);
    return *pool;
}

uint32_t rotateRight(const void* p, unsigned bits)
{
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
    return (v >> bits) | (v << (32 - bits));
}

} // namespace

void* DependencyFile::md5rep_t::operator new(size_t size)
{
    return md5repAllocate(size);
}

void DependencyFile::md5rep_t::operator delete(void* p)
{
    md5repRelease(p);
}

DependencyFile::md5rep_t DependencyFile::md5rep_t::fromHex(const std::string& text)
{
    return fromHex(text.data(), text.size());
}

namespace {

// Each character's digit value, or 0x100 for a character that is none. A
// pair is read as (high << 4) | low: a bad digit on either side sets a bit
// above the byte, so one test after the loop finds any of them.
struct HexDigits {
    uint16_t value[256];
    constexpr HexDigits() : value()
    {
        for (int i = 0; i < 256; ++i)
            value[i] = 0x100;
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<uint16_t>(i);
        for (int i = 0; i < 6; ++i) {
            value['a' + i] = static_cast<uint16_t>(10 + i);
            value['A' + i] = static_cast<uint16_t>(10 + i);
        }
    }
};

constexpr HexDigits HEX_DIGITS;

} // namespace

// Package lists carry a digest for every package and file: well-formed ones
// are read here in one pass, anything else by md5FromHex with its errors.
bool DependencyFile::md5rep_t::fromHexDigits(const char* text, size_t length, md5rep_t& result) noexcept
{
    if ((length != 32 && length != 64) || (length == 64 && std::memchr(text + 32, '\0', 32)))
        return false;
    const unsigned char* digits = reinterpret_cast<const unsigned char*>(text);
    unsigned bad = 0;
    for (size_t i = 0; i < 16; ++i) {
        const unsigned pair = (HEX_DIGITS.value[digits[2 * i]] << 4) | HEX_DIGITS.value[digits[2 * i + 1]];
        bad |= pair;
        result.bytes[i] = static_cast<unsigned char>(pair);
    }
    return bad <= 0xFF;
}

DependencyFile::md5rep_t DependencyFile::md5rep_t::fromHex(const char* text, size_t length)
{
    md5rep_t result;
    if (fromHexDigits(text, length, result))
        return result;
    result = md5rep_t();
    md5FromHex(result.bytes, std::string(text, length).c_str());
    return result;
}

std::string DependencyFile::md5rep_t::toHex() const
{
    return md5ToHex(bytes);
}

bool DependencyFile::md5rep_t::isZero() const
{
    for (unsigned char b : bytes)
        if (b)
            return false;
    return true;
}

bool DependencyFile::md5rep_t::operator==(const md5rep_t& other) const
{
    return std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
}

void* DependencyFile::operator new(size_t size)
{
    if (size != sizeof(DependencyFile))
        throw internalError("DependencyFile.cpp", 178);
    return filePool().take();
}

void DependencyFile::operator delete(void*) {}

void* DependencyFile::takeListed()
{
    return listedFilePool().take();
}

// A regular file takes the most room of the two kinds: repositories hold a
// hundred thousand and more of them.
static_assert(sizeof(void*) != 8 || sizeof(DependencyFile) <= 32, "DependencyFile grew");

// A NUL ends the path, as it did the text it came from.
DependencyFile::DependencyFile(const std::string& path, int32_t mode_, const std::string& digestOrLink,
                               Package* owner_)
    : DependencyFile(path.c_str(), std::strlen(path.c_str()), mode_, digestOrLink, owner_)
{
}

DependencyFile::DependencyFile(const char* path, size_t length, int32_t mode_, const std::string& digestOrLink,
                               Package* owner_)
    : Dependency(owner_, KIND_FILE),
      holdsDigest(false),
      mode(static_cast<uint16_t>(mode_)),
      directoryRef(StringPool::emptyRef()),
      basenameRef(directoryRef),
      factRef(0)
{
    setPath(path, length);
    setDigestOrLink(digestOrLink);
}

DependencyFile::DependencyFile(const DependencyFile& from)
    : Dependency(from.owner, KIND_FILE),
      holdsDigest(false),
      mode(12345),
      directoryRef(from.directoryRef),
      basenameRef(from.basenameRef),
      factRef(0)
{
}

void DependencyFile::setPath(const std::string& path)
{
    // A NUL ends the path, as it did the text it came from.
    setPath(path.c_str(), std::strlen(path.c_str()));
}

void DependencyFile::setPath(const char* path, size_t length)
{
    const char* slash = static_cast<const char*>(memrchr(path, '/', length));
    if (!slash) {
        directoryRef = StringPool::emptyRef();
        basenameRef = StringPool::internRef(path, length);
        return;
    }
    size_t directoryLength = static_cast<size_t>(slash - path) + 1;
    directoryRef = StringPool::internRef(path, directoryLength);
    basenameRef = StringPool::internRef(slash + 1, length - directoryLength);
}

int DependencyFile::fileType() const
{
    return static_cast<int>(rpmfiWhatis(static_cast<rpm_mode_t>(mode)));
}

void DependencyFile::setDigestOrLink(const std::string& text)
{
    if (text.empty())
        return;
    if (fileType() != REG) {
        factRef = StringPool::internRef(text.c_str(), std::strlen(text.c_str()));
        return;
    }
    md5rep_t value;
    try {
        value = md5rep_t::fromHex(text);
    } catch (...) {
        if (text.size() == 32 || text.size() == 64)
            for (size_t i = 0; i < 32; ++i)
                if (hexDigitValue(text[i]) < 0) {
                    // The code of the bad character, for the case a terminal hides it.
                    std::clog << std::hex << static_cast<int>(static_cast<unsigned char>(text[i]))
                              << std::dec << std::endl;
                    break;
                }
        throw;
    }
    factRef = md5repStore(value.bytes);
    holdsDigest = true;
}

const DependencyFile::md5rep_t* DependencyFile::digest() const
{
    return holdsDigest ? reinterpret_cast<const md5rep_t*>(md5repRecord(factRef)) : nullptr;
}

const char* DependencyFile::linkTarget() const
{
    return holdsDigest || !factRef ? StringPool::emptyText() : StringPool::textOf(factRef);
}

std::string DependencyFile::getDigestText() const
{
    if (holdsDigest)
        return digest()->toHex();
    return linkTarget();
}

bool DependencyFile::isDirectory() const
{
    return fileType() == XDIR;
}

std::string DependencyFile::getName() const
{
    std::string path(directory());
    path += basename();
    return path;
}

bool DependencyFile::matches(const Dependency* other) const
{
    return sameName(other);
}

uint32_t DependencyFile::hash() const
{
    return rotateRight(directory(), 11) * 5u + rotateRight(basename(), 13) * 3u;
}

bool DependencyFile::sameName(const Dependency* other) const
{
    const DependencyFile* f = other ? other->asFile() : nullptr;
    return f && f->directoryRef == directoryRef && f->basenameRef == basenameRef;
}

bool DependencyFile::equals(const dependency_ptr& other) const
{
    return sameName(other.get());
}

dependency_ptr DependencyFile::clone() const
{
    return makeInPool<DependencyFile>(true, [this](void* where) { return ::new (where) DependencyFile(*this); });
}

void DependencyFile::print(std::ostream& out) const
{
    out << directory() << basename();
}

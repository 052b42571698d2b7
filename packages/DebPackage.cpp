/*
 * Fills a package's name, version and architecture from the control data that dpkg prints for its
 * file. readDetails reads that output line by line, then the file's own facts, and ends by waiting
 * for dpkg; an error raised on the way is passed on with the file name added.
 */
#include "messages/Text.h"
#include "packages/DebPackage.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/StringPool.h"
#include "common/SystemCmd.h"
#include "common/error.h"
#include "common/StringUtils.h"
#include "packages/DebVersion.h"

namespace {

// getline allocates and enlarges the buffer with malloc, so it is released with free, also when an
// exception leaves the loop.
struct LineBuffer {
    char* data = nullptr;
    size_t capacity = 0;
    ~LineBuffer() { std::free(data); }
};

} // namespace

DebPackage::DebPackage(const std::string& name_, Version* version_) : Package(name_, version_) {}

DebPackage::~DebPackage() {}

void DebPackage::readDetails()
{
    try {
        std::unique_ptr<SystemCmd> cmd(
            new SystemCmd("dpkg -I " + shellQuote(fileName) + " control", SystemCmd::READ, true));
        bool haveVersion = false;
        LineBuffer buffer;
        while (::getline(&buffer.data, &buffer.capacity, cmd->file) >= 0) {
            trimInPlace(buffer.data);
            std::string line(buffer.data);
            if (line.compare(0, 9, "Package: ") == 0) {
                name = StringPool::intern(line.c_str() + 9);
            } else if (line.compare(0, 9, "Version: ") == 0) {
                // Created before the old one is deleted: if the constructor throws, version still
                // points at a live object.
                Version* made = new DebVersion(line.substr(9));
                delete version;
                version = made;
                haveVersion = true;
            } else if (line.compare(0, 14, "Architecture: ") == 0) {
                arch = StringPool::intern(line.c_str() + 14);
            }
        }
        if (!haveVersion)
            throw internalError("DebPackage.cpp", 46);
        forgetSelfProvide();
        readFileFacts();
        // Waits for dpkg and checks its exit status.
        cmd.reset();
    } catch (error& e) {
        // Caught by reference and rethrown with a bare throw, so the caller receives this same
        // object with the added text.
        e.classify(4, 1, 1, 2) << formatText("err_pkgread", {fileName.str()});
        throw;
    }
}

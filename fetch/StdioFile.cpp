/*
 * Opens a stdio stream in the constructor and closes it in close() or the destructor; a "w" in the
 * mode selects the write messages.
 */
#include "fetch/StdioFile.h"

#include <cerrno>
#include <cstring>

#include "common/error.h"
#include "messages/Text.h"

StdioFile::StdioFile(const std::string& path_, const char* mode)
    : file(nullptr), path(path_), write(std::strchr(mode, 'w') != nullptr)
{
    file = ::fopen64(path.c_str(), mode);
    if (!file) {
        // Saved at once, since building the message may change errno.
        int err = errno;
        throw error(4, 1, 1, 2)
            << formatText(write ? "err_filewrite1" : "err_fileread1", {path, std::strerror(err)});
    }
}

StdioFile::~StdioFile()
{
    if (file)
        ::fclose(file);
}

void StdioFile::close()
{
    if (!file)
        return;
    FILE* f = file;
    // Cleared before fclose, which ends the stream even when it fails, so the destructor cannot
    // close it twice.
    file = nullptr;
    if (::fclose(f) != 0) {
        int err = errno;
        throw error(4, 1, 1, 2)
            << formatText(write ? "err_filewrite2" : "err_fileread2", {path, std::strerror(err)});
    }
}

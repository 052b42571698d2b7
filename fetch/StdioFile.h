#ifndef CATALOG_STDIOFILE_H
#define CATALOG_STDIOFILE_H

#include <cstdio>
#include <string>

// Holds a stdio stream open for its whole life; open and close failures
// become errors naming the file.
class StdioFile {
public:
    StdioFile(const std::string& path, const char* mode);
    ~StdioFile();
    StdioFile(const StdioFile&) = delete;
    StdioFile& operator=(const StdioFile&) = delete;

    // Closes the file and reports a failed close (e.g. a full disk on the
    // last flush). The destructor closes without reporting.
    void close();

    FILE* file;
    std::string path;
    bool write;
};

#endif

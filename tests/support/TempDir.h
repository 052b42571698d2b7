/*
 * Gives tests a scratch directory that lives as long as its object, and helpers that read and
 * write whole files in binary mode, so bytes and line ends stay as given.
 */
#ifndef TESTS_SUPPORT_TEMPDIR_H
#define TESTS_SUPPORT_TEMPDIR_H

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// A fresh directory removed with everything in it when the test ends.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvo-test.XXXXXX";
        char buf[4096];
        pattern.copy(buf, pattern.size());
        // copy() adds no terminator, and mkdtemp needs one; it then replaces the six X characters
        // in buf with the name it made.
        buf[pattern.size()] = '\0';
        if (!::mkdtemp(buf))
            throw std::runtime_error("mkdtemp failed");
        dir = buf;
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf '" + dir + "'";
        // The result is looked at but ignored: a failed cleanup does not fail the test.
        if (std::system(cmd.c_str()) != 0) {
        }
    }
    // A copy would remove the same directory a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    std::string operator/(const std::string& name) const { return dir + "/" + name; }

    std::string write(const std::string& name, const std::string& content) const
    {
        std::string p = *this / name;
        std::ofstream out(p.c_str(), std::ios::binary);
        out << content;
        return p;
    }

private:
    std::string dir;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened reads as an empty string.
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out << content;
}

// The permission bits of a file, -1 when it does not exist.
inline int permissionsOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

#endif

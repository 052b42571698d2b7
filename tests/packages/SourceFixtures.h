#ifndef TESTS_PACKAGES_SOURCEFIXTURES_H
#define TESTS_PACKAGES_SOURCEFIXTURES_H

// What the package-source tests share: a repository that frees the packages
// its sources made, a directory served over HTTP on 127.0.0.1, gzip text,
// and a listing of the files under a directory.
#include <dirent.h>
#include <sys/stat.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "packages/Package.h"
#include "packages/Repository.h"
#include "packages/Source.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

namespace fixtures {

// The run's repository of a test: sources are destroyed first, then every
// package they left (listed or dropped) is freed.
struct OwningRepository {
    Repository repo;
    std::vector<std::unique_ptr<Source> > sources;

    template <class S>
    S* add(S* source)
    {
        sources.emplace_back(source);
        return source;
    }
    ~OwningRepository()
    {
        sources.clear();
        std::set<Package*> all(repo.pkgList.begin(), repo.pkgList.end());
        all.insert(repo.droppedPackages.begin(), repo.droppedPackages.end());
        for (Package* p : all)
            delete p;
    }
    std::vector<const Package*> packagesOf(const Source* source) const
    {
        std::vector<const Package*> out;
        for (const Package* p : repo.pkgList)
            if (p->getSource() == source)
                out.push_back(p);
        return out;
    }
    const Package* find(const std::string& name) const
    {
        for (const Package* p : repo.pkgList)
            if (name == p->getName())
                return p;
        return nullptr;
    }
};

// Serves the files under root: GET /x/y answers root/x/y, or 404.
inline HttpServer::Handler serveDirectory(const std::string& root)
{
    return [root](const HttpServer::Request& q) {
        HttpServer::Response r;
        std::string path = root + q.target;
        struct stat st;
        if (q.target.find("..") != std::string::npos || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            r.status = 404;
        else
            r.body = readFile(path);
        return r;
    };
}

inline std::string gzipped(const std::string& text)
{
    std::string out(compressBound(static_cast<uLong>(text.size())) + 64, '\0');
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline bool fileExists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Every file below dir, as paths relative to it.
inline std::set<std::string> filesUnder(const std::string& dir, const std::string& prefix = "")
{
    std::set<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string full = dir + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::set<std::string> inner = filesUnder(full, prefix + name + "/");
            out.insert(inner.begin(), inner.end());
        } else {
            out.insert(prefix + name);
        }
    }
    ::closedir(d);
    return out;
}

inline std::vector<std::string> dependencyTexts(const dependencies_t& deps)
{
    std::vector<std::string> out;
    for (const dependency_ptr& d : deps) {
        std::ostringstream s;
        d->print(s);
        out.push_back(s.str());
    }
    return out;
}

} // namespace fixtures

#endif

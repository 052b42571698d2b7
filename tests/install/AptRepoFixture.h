#ifndef TESTS_INSTALL_APTREPOFIXTURE_H
#define TESTS_INSTALL_APTREPOFIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "packages/PackageFixtures.h"
#include "support/HttpServer.h"
#include "support/TempDir.h"

// The output of a shell command; a failing command is a fixture error.
inline std::string shellOutput(const std::string& cmd)
{
    std::string out;
    FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed: " + cmd);
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        throw std::runtime_error("fixture command failed: " + cmd + "\n" + out);
    return out;
}

// The installed version of a package, empty when dpkg has none.
inline std::string installedVersion(const std::string& name)
{
    try {
        return shellOutput("dpkg-query -W -f='${db:Status-Abbrev}${Version}' " + fixtures::quote(name) +
                           " | sed -n 's/^[ih]i *//p'");
    } catch (const std::runtime_error&) {
        return std::string();
    }
}

// A throw-away signing key made by gpg in its own home.
struct SigningKey {
    TempDir home;
    std::string armored;
    explicit SigningKey(const std::string& uid)
    {
        std::string gpg = "GNUPGHOME=" + fixtures::quote(home.path()) + " gpg --batch --pinentry-mode loopback "
                                                                          "--passphrase ''";
        fixtures::run(gpg + " --quick-gen-key " + fixtures::quote(uid) + " ed25519 sign never");
        armored = shellOutput(gpg + " --armor --export " + fixtures::quote(uid));
        this->gpg = gpg;
    }
    // Signs a repository's Release file into InRelease and Release.gpg.
    void sign(const std::string& dists) const
    {
        fixtures::run("rm -f " + fixtures::quote(dists + "/InRelease") + " " + fixtures::quote(dists + "/Release.gpg"));
        fixtures::run(gpg + " --clearsign -o " + fixtures::quote(dists + "/InRelease") + " " +
                      fixtures::quote(dists + "/Release"));
        fixtures::run(gpg + " -abs -o " + fixtures::quote(dists + "/Release.gpg") + " " +
                      fixtures::quote(dists + "/Release"));
    }
    std::string gpg;
};

// "a package tarvo-foo 2.0 conflicting with tarvo-bar": one line of a
// control file after the name, version and architecture.
struct DebSpec {
    DebSpec(const std::string& name, const std::string& version, const std::string& arch = "all",
            const std::string& extra = std::string())
        : name(name), version(version), arch(arch), extra(extra)
    {
    }
    std::string name;
    std::string version;
    std::string arch;
    std::string extra;  // further control lines, each ending in "\n"
};

// A local APT repository of .debs built at test time: the repository root
// is ROOT/pool/debian-12 with the suite "stable" and the section "main",
// reached through the catalog location ROOT/products.inf3 (a directory) or
// over HTTP from 127.0.0.1.
class AptRepo {
public:
    AptRepo()
    {
        // Unreachable mirrors only slow every "apt-get update" down.
        if (std::getenv("TARVO_IN_SANDBOX"))
            std::system("for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do "
                        "[ -e \"$f\" ] && mv \"$f\" \"$f.sandbox-off\"; done;");
        // APT reads file sources as its own unprivileged user.
        fixtures::run("chmod 755 " + fixtures::quote(dir.path()));
        fixtures::run("mkdir -p " + fixtures::quote(root() + "/pool") + " " + fixtures::quote(dists() + "/main"));
    }

    std::string root() const { return dir / "pool/debian-12"; }
    std::string dists() const { return root() + "/dists/stable"; }
    std::string location() const { return dir / "products.inf3"; }

    std::string build(const DebSpec& spec)
    {
        std::string tree = dir / ("build/" + spec.name + "-" + spec.version + "-" + spec.arch);
        std::string doc = tree + "/usr/share/doc/" + spec.name;
        fixtures::run("mkdir -p " + fixtures::quote(tree + "/DEBIAN") + " " + fixtures::quote(doc));
        std::string control = "Package: " + spec.name + "\nVersion: " + spec.version + "\nArchitecture: " +
                              spec.arch + "\nMaintainer: Tarvo Tests <tests@tarvo.example>\n" + spec.extra +
                              "Description: test package " + spec.name + "\n";
        writeText(tree + "/DEBIAN/control", control);
        writeText(doc + "/README." + spec.version, spec.name + " " + spec.version + "\n");
        std::string deb = root() + "/pool/" + spec.name + "_" + spec.version + "_" + spec.arch + ".deb";
        fixtures::run("dpkg-deb -Znone --root-owner-group -b " + fixtures::quote(tree) + " " + fixtures::quote(deb));
        return deb;
    }

    // Package indexes and the Release file, signed by the key when given.
    void publish(const SigningKey* key)
    {
        // The sandbox has no way to the distribution's own mirrors: this
        // repository stands for the system's release source as well.
        std::string release = "Origin: Tarvo Tests\nLabel: Tarvo Tests\nSuite: stable\nCodename: stable\n"
                              "Version: " + systemVersion() + "\n"
                              "Architectures: amd64 i386\nComponents: main\nDate: " +
                              shellOutput("date -Ru") + "SHA256:\n";
        for (const char* arch : {"amd64", "i386"}) {
            std::string rel = std::string("main/binary-") + arch + "/Packages";
            fixtures::run("mkdir -p " + fixtures::quote(dists() + "/main/binary-" + arch));
            fixtures::run("(cd " + fixtures::quote(root()) + " && dpkg-scanpackages --multiversion -a " + arch +
                          " pool > " + fixtures::quote(dists() + "/" + rel) + ")");
            std::string sum = shellOutput("sha256sum " + fixtures::quote(dists() + "/" + rel) + " | cut -d' ' -f1");
            std::string size = shellOutput("stat -c %s " + fixtures::quote(dists() + "/" + rel));
            release += " " + trimmed(sum) + " " + trimmed(size) + " " + rel + "\n";
        }
        writeText(dists() + "/Release", release);
        if (key)
            key->sign(dists());
        fixtures::run("chmod -R a+rX " + fixtures::quote(dir.path()));
    }

    // Serves the directory over HTTP; the catalog location becomes its URL.
    // With an authorization (the header's value), only requests that carry
    // it are answered.
    std::string serve(const std::string& authorization = std::string())
    {
        std::string base = dir.path();
        server.reset(new HttpServer([base, authorization](const HttpServer::Request& request) {
            HttpServer::Response response;
            auto given = request.headers.find("authorization");
            if (!authorization.empty() && (given == request.headers.end() || given->second != authorization)) {
                response.status = 401;
                response.headers.push_back({"WWW-Authenticate", "Basic realm=\"tarvo\""});
                return response;
            }
            std::string path = request.target.substr(0, request.target.find('?'));
            if (path.find("..") != std::string::npos || !fileExists(base + path)) {
                response.status = 404;
                return response;
            }
            response.body = readFile(base + path);
            return response;
        }));
        return server->url("/products.inf3");
    }

    TempDir dir;
    std::unique_ptr<HttpServer> server;

private:
    static std::string systemVersion()
    {
        return trimmed(shellOutput("cat /etc/debian_version"));
    }
    static bool fileExists(const std::string& path)
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            return false;
        std::fclose(f);
        return true;
    }
    static std::string trimmed(std::string text)
    {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        return text;
    }
    static void writeText(const std::string& path, const std::string& text)
    {
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size())
            throw std::runtime_error("cannot write " + path);
        std::fclose(f);
    }
};

#endif

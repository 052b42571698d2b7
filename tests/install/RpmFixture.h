#ifndef TESTS_INSTALL_RPMFIXTURE_H
#define TESTS_INSTALL_RPMFIXTURE_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Runs a shell command; its standard output, or an exception naming the
// command and what it printed when it fails.
inline std::string sh(const std::string& cmd)
{
    std::string full = "(" + cmd + ") 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen: " + cmd);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    int status = ::pclose(pipe);
    if (status != 0)
        throw std::runtime_error("failed: " + cmd + "\n" + out);
    return out;
}

inline bool shOk(const std::string& cmd)
{
    return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
}

// A throw-away GnuPG home with keys made at test time.
class GpgHome {
public:
    GpgHome()
    {
        sh("chmod 700 '" + dir.path() + "'");
    }
    ~GpgHome() { std::system(("gpgconf --homedir '" + dir.path() + "' --kill all >/dev/null 2>&1").c_str()); }

    // A new signing key of that user id, without a passphrase.
    void makeKey(const std::string& uid)
    {
        sh(gpg() + " --batch --passphrase '' --quick-gen-key '" + uid + "' rsa2048 sign never");
    }
    std::string exportKey(const std::string& uid) const { return sh(gpg() + " --armor --export '" + uid + "'"); }
    std::string gpg() const { return "gpg --homedir '" + dir.path() + "' --quiet"; }
    const std::string& path() const { return dir.path(); }

private:
    TempDir dir;
};

// "a package NAME VERSION-RELEASE": a noarch RPM built with rpmbuild, its
// files under /opt/tarvo-test.
struct RpmSpec {
    explicit RpmSpec(const std::string& name, const std::string& version = "1.0") : name(name), version(version) {}
    std::string name;
    std::string version;
    std::string release = "1";
    std::vector<std::string> requires;
    std::vector<std::string> conflicts;
    std::vector<std::string> obsoletes;
    std::vector<std::string> provides;
    std::string post;  // %post scriptlet
    std::string pre;   // %pre scriptlet
};

class RpmBuilder {
public:
    std::string build(const RpmSpec& spec)
    {
        std::string specPath = dir / (spec.name + "-" + spec.version + ".spec");
        std::ofstream out(specPath.c_str());
        out << "Name: " << spec.name << "\nVersion: " << spec.version << "\nRelease: " << spec.release
            << "\nSummary: test package " << spec.name << "\nLicense: MIT\nBuildArch: noarch\n";
        for (const std::string& r : spec.requires)
            out << "Requires: " << r << "\n";
        for (const std::string& c : spec.conflicts)
            out << "Conflicts: " << c << "\n";
        for (const std::string& o : spec.obsoletes)
            out << "Obsoletes: " << o << "\n";
        for (const std::string& p : spec.provides)
            out << "Provides: " << p << "\n";
        out << "%description\ntest\n%install\nmkdir -p %{buildroot}/opt/tarvo-test\n"
            << "echo " << spec.name << "-" << spec.version << " > %{buildroot}/opt/tarvo-test/" << spec.name
            << "\n%files\n/opt/tarvo-test/" << spec.name << "\n";
        if (!spec.pre.empty())
            out << "%pre\n" << spec.pre << "\n";
        if (!spec.post.empty())
            out << "%post\n" << spec.post << "\n";
        out.close();
        sh("rpmbuild --quiet -bb --define '_topdir " + dir.path() + "' --define '_rpmdir " + dir.path() +
           "/rpms' --define '_build_id_links none' --define '_buildhost tarvo-test'"
           " --define '__spec_install_post %{nil}' --define '_binary_payload w1.gzdio' '" + specPath + "'");
        return dir.path() + "/rpms/noarch/" + spec.name + "-" + spec.version + "-" + spec.release +
               ".noarch.rpm";
    }
    // Signs the file in place with the key of that user id.
    static void sign(const std::string& rpm, const GpgHome& home, const std::string& uid)
    {
        sh("rpmsign --addsign --define '__gpg /usr/bin/gpg' --define '_gpg_path " + home.path() + "' --define '_gpg_name " + uid + "' '" +
           rpm + "'");
    }
    const std::string& path() const { return dir.path(); }

    // An empty RPM database that, as on a real RPM system, has a shell for
    // scriptlets: Debian's files are unknown to rpm.
    void initDatabaseWithShell()
    {
        sh("rpm --initdb");
        if (shOk("rpm -q tarvo-test-system"))
            return;
        RpmSpec system("tarvo-test-system");
        system.provides = {"/bin/sh"};
        sh("rpm -i '" + build(system) + "'");
    }

private:
    TempDir dir;
};

#endif

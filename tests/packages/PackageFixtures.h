/*
 * Makes real .rpm and .deb files for tests by writing a small source tree and running the system's
 * packaging tools through the shell. Both builders work alike: run() makes the directories,
 * TempDir::write puts the spec or control text in place, run() starts the tool, and the path of
 * the result comes back. A command that fails surfaces as std::runtime_error. TextFile stands
 * apart and turns a string into a readable stream.
 */
#ifndef TESTS_PACKAGES_PACKAGEFIXTURES_H
#define TESTS_PACKAGES_PACKAGEFIXTURES_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace fixtures {

// A single quote can't be escaped inside single quotes, so it closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
inline std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline void run(const std::string& cmd)
{
    // The redirection binds to the last command in cmd, so pass one command with its arguments
    // already quoted. Tool output is lost; the exception carries the command text alone.
    std::string full = cmd + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0)
        throw std::runtime_error("fixture command failed: " + cmd);
}

// "a package foo 1.0-1 requiring bar >= 2": what goes into a small RPM.
struct RpmSpec {
    std::string name = "fixture";
    std::string version = "1.0";
    std::string release = "1";
    std::string epoch;                 // no Epoch line when empty
    std::vector<std::string> requires; // "bar >= 2.1", "/bin/sh", ...
    std::vector<std::string> provides;
    std::vector<std::string> conflicts;
    std::vector<std::string> obsoletes;
    std::string install;               // shell lines run in %install
    std::vector<std::string> files;    // %files entries
};

// Builds the package with rpmbuild in its own top directory under dir and
// returns the path of the .rpm file.
inline std::string buildRpm(const TempDir& dir, const RpmSpec& spec)
{
    // Keyed by package name: two specs with one name under the same dir share this tree, and the
    // second overwrites the first one's spec.
    std::string top = dir / ("rpmbuild-" + spec.name);
    run("mkdir -p " + quote(top + "/SPECS"));
    std::string text = "Name: " + spec.name + "\nVersion: " + spec.version + "\nRelease: " +
                       spec.release + "\nSummary: fixture package\nLicense: none\nBuildArch: noarch\n";
    if (!spec.epoch.empty())
        text += "Epoch: " + spec.epoch + "\n";
    for (const std::string& r : spec.requires)
        text += "Requires: " + r + "\n";
    for (const std::string& p : spec.provides)
        text += "Provides: " + p + "\n";
    for (const std::string& c : spec.conflicts)
        text += "Conflicts: " + c + "\n";
    for (const std::string& o : spec.obsoletes)
        text += "Obsoletes: " + o + "\n";
    text += "%description\nfixture\n%install\n" + spec.install + "\n%files\n";
    for (const std::string& f : spec.files)
        text += f + "\n";
    std::string specPath = top + "/SPECS/" + spec.name + ".spec";
    dir.write("rpmbuild-" + spec.name + "/SPECS/" + spec.name + ".spec", text);
    run("rpmbuild -bb --quiet --define " + quote("_topdir " + top) + " --define " +
        quote("_build_id_links none") + " " + quote(specPath));
    // rpmbuild leaves the epoch out of the file name, so the default spec with epoch 2 still gives
    // fixture-1.0-1.noarch.rpm.
    std::string rpm = top + "/RPMS/noarch/" + spec.name + "-" + spec.version + "-" + spec.release +
                      ".noarch.rpm";
    if (readFile(rpm).empty())
        throw std::runtime_error("rpmbuild made no " + rpm);
    return rpm;
}

// Builds a .deb with dpkg-deb from a control text and returns its path.
inline std::string buildDeb(const TempDir& dir, const std::string& fileName, const std::string& control)
{
    std::string root = dir / (fileName + ".root");
    run("mkdir -p " + quote(root + "/DEBIAN") + " " + quote(root + "/usr/share/doc/fixture"));
    dir.write(fileName + ".root/DEBIAN/control", control);
    dir.write(fileName + ".root/usr/share/doc/fixture/README", "fixture\n");
    std::string deb = dir / fileName;
    // Records the files as owned by root without the test having to run as root.
    run("dpkg-deb --root-owner-group -b " + quote(root) + " " + quote(deb));
    return deb;
}

// A FILE* over a text, for the cache reader.
class TextFile {
public:
    explicit TextFile(const std::string& text) : file(std::tmpfile())
    {
        if (!file)
            throw std::runtime_error("tmpfile failed");
        std::fwrite(text.data(), 1, text.size(), file);
        // Going from writing to reading on one stream needs a repositioning call, and the reader
        // must start at the first byte.
        std::rewind(file);
    }
    ~TextFile() { std::fclose(file); }
    // A copy would close the same stream twice.
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    // The stream stays owned by this object; callers must not close it or keep it longer.
    FILE* get() const { return file; }

private:
    FILE* file;
};

} // namespace fixtures

#endif

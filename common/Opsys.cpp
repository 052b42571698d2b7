/*
 * Works out which operating system, version, architecture and hosting environment the program runs
 * on, and compares two such descriptions. The detecting constructor reads release files and proc
 * entries below the given paths, asks uname for name and architecture, and lets the static
 * overrides replace the results last. Opsys::current() keeps the detected record for the rest of
 * the process, so an override set after its first call has no effect there. Handles share that
 * record, and the family tests and matches() only read it.
 */
#include "common/Opsys.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

#include "common/Log.h"
#include "common/StringUtils.h"

std::string Opsys::override_name;
std::string Opsys::override_vendor;
std::string Opsys::override_version;
std::string Opsys::override_arch;
std::string Opsys::override_environment;

namespace {

// Null until a detection has finished. An exception during detection leaves it null, so the next
// call of current() tries again.
std::shared_ptr<const Opsys::opsys_rep> current_record;

// ECMAScript semantics: '.' stops at line terminators such as a stray '\r'.
bool matchLine(const std::string& line, const boost::regex& re, boost::smatch& m)
{
    return boost::regex_match(line, m, re, boost::match_not_dot_newline);
}

// Missing paths count as absent; other status failures propagate.
bool exists(const std::string& path)
{
    // symlink_status does not follow a final link, so a dangling link counts as present;
    // firstLine() then yields an empty string for it.
    return boost::filesystem::exists(boost::filesystem::symlink_status(path));
}

std::string firstLine(const std::string& path)
{
    std::ifstream in(path.c_str());
    std::string line;
    if (!in || !std::getline(in, line))
        return std::string();
    return line;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The container number of the status file; 0 when there is none or reading fails.
long containerNumber(const std::string& status_path)
{
    try {
        std::ifstream in(status_path.c_str());
        if (!in)
            return 0;
        // The first matching line decides: "envID: 101" gives 101. A number too large for long
        // makes stol throw, which ends in the 0 below.
        static const boost::regex env_id("^envID:[[:space:]]*([[:digit:]]+)$");
        std::string line;
        boost::smatch m;
        while (std::getline(in, line)) {
            if (matchLine(line, env_id, m))
                return std::stol(m[1].str());
        }
    } catch (...) {
    }
    return 0;
}

std::string beforeFirstDash(const std::string& text)
{
    // Without a dash, find gives npos and substr returns the whole text; "6.1-7601" becomes "6.1".
    return text.substr(0, text.find('-'));
}

} // namespace

Opsys::opsys_rep::opsys_rep() {}

Opsys::opsys_rep::opsys_rep(const std::string& name_, const std::string& vendor_,
                            const std::string& version_, const std::string& arch_,
                            const std::string& environment_)
    : name(name_), vendor(vendor_), version(version_), arch(arch_), environment(environment_)
{
}

Opsys::opsys_rep::~opsys_rep() {}

std::ostream& Opsys::opsys_rep::print(std::ostream& out) const
{
    out << '\'' << vendor << "' '" << name << "' '" << version << "' '" << arch << '\'';
    if (!environment.empty())
        out << " under " << environment;
    return out;
}

Opsys::Paths::Paths(const std::string& root)
    : lsb_release(root + "/etc/lsb-release"),
      debian_version(root + "/etc/debian_version"),
      suse_release(root + "/etc/SuSE-release"),
      cloudlinux_release(root + "/etc/CloudLinux-release"),
      redhat_release(root + "/etc/redhat-release"),
      proc_korvane(root + "/proc/korvane"),
      proc_self_status(root + "/proc/self/status"),
      dev_hdv1(root + "/dev/hdv1")
{
}

Opsys::opsys_detect::opsys_detect(const Paths& paths)
{
    if (exists(paths.lsb_release)) {
        // Both sides need at least one character, so "DISTRIB_ID=" is skipped. The value is taken
        // as written, quotes included, and a later line for the same key replaces an earlier one.
        static const boost::regex assignment("^(.+)=(.+)$");
        std::ifstream in(paths.lsb_release.c_str());
        std::string line;
        boost::smatch m;
        while (std::getline(in, line)) {
            if (!matchLine(line, assignment, m))
                continue;
            if (m[1] == "DISTRIB_ID")
                vendor = m[2];
            else if (m[1] == "DISTRIB_RELEASE")
                version = m[2];
        }
    }

    // One missing field is enough to consult the release files, and the file found then also
    // replaces a vendor that lsb-release did supply.
    if (vendor.empty() || version.empty()) {
        const struct {
            const std::string* path;
            const char* vendor;
        } release_files[] = {
            {&paths.debian_version, "Debian"},
            {&paths.suse_release, "SuSE"},
            {&paths.cloudlinux_release, "CloudLinux"},
            {&paths.redhat_release, "RedHat"},
        };
        const std::string* release_file = nullptr;
        // The first existing file wins, so a system with both CloudLinux-release and
        // redhat-release is taken as CloudLinux.
        for (const auto& candidate : release_files) {
            if (exists(*candidate.path)) {
                release_file = candidate.path;
                vendor = candidate.vendor;
                break;
            }
        }
        if (release_file) {
            if (!override_vendor.empty())
                vendor = override_vendor;
            // "CentOS release 6.5 (Final)" gives "6.5". "SUSE Linux Enterprise Server 11 (x86_64)"
            // gives "11", which becomes "es11" below. A line without digits or dots, such as
            // "bookworm/sid", or an empty one does not match and keeps the version found so far,
            // unless an override exists.
            static const boost::regex version_line("[^0-9.]* ?([0-9.]+) ?.*");
            std::string line = firstLine(*release_file);
            boost::smatch m;
            if (matchLine(line, version_line, m)) {
                version = m[1];
                if (contains(line, "Enterprise Server"))
                    version = "es" + version;
                else if (contains(line, "Enterprise Linux"))
                    version = "el" + version;
                // Only a vendor still called RedHat is refined, since such systems may share the
                // redhat-release file and differ just in its text.
                if (vendor == "RedHat" && contains(line, "CentOS"))
                    vendor = "CentOS";
                if (vendor == "RedHat" && contains(line, "CloudLinux"))
                    vendor = "CloudLinux";
            } else if (!override_version.empty()) {
                version = override_version;
            }
        }
    }

    // A korvane directory alone is not enough: the process must also have a container number above
    // 0. Whenever this test fails, the dev/hdv1 test still gets its turn; it checks for a regular
    // file first because file_size throws on a missing path.
    if (boost::filesystem::is_directory(paths.proc_korvane) &&
        containerNumber(paths.proc_self_status) > 0 && vendor != "CloudLinux") {
        environment = "korvane";
    } else if (boost::filesystem::is_regular_file(paths.dev_hdv1) &&
               boost::filesystem::file_size(paths.dev_hdv1) == 0) {
        environment = "pemrose";
    }

    struct utsname uts;
    // uname describes the running kernel whatever paths were given, so a fixture tree does not
    // change name or arch. If it fails, both stay empty unless overridden.
    if (::uname(&uts) == 0) {
        arch = uts.machine;
        name = uts.sysname;
    }

    // An empty override means "not set", so no field can be forced to empty this way.
    if (!override_name.empty())
        name = override_name;
    if (!override_vendor.empty())
        vendor = override_vendor;
    if (!override_version.empty())
        version = override_version;
    if (!override_arch.empty())
        arch = override_arch;
    if (!override_environment.empty())
        environment = override_environment;

    // One piece: the log would mark each empty field as "~empty".
    Log::stream(2, true) << "Got OS name " + name + ", vendor " + vendor + ", version " + version +
                                ", arch " + arch + ", environment " + environment;
}

Opsys::Opsys(const std::string& name, const std::string& vendor, const std::string& version,
             const std::string& arch, const std::string& environment)
    : rep(std::make_shared<opsys_rep>(name, vendor, version, arch, environment))
{
}

Opsys::Opsys(std::shared_ptr<const opsys_rep> rep_) : rep(std::move(rep_))
{
    // A null argument becomes an empty record, because the accessors and matches() dereference rep
    // without a check.
    if (!rep)
        rep = std::make_shared<opsys_rep>();
}

Opsys Opsys::current()
{
    if (!current_record)
        current_record = std::make_shared<opsys_detect>();
    return Opsys(current_record);
}

bool Opsys::isDebianLike() const
{
    // Detection gets "Ubuntu" only from lsb-release or the override; the release file table has no
    // entry for it.
    return rep->vendor == "Debian" || rep->vendor == "Ubuntu";
}

bool Opsys::isRedHatLike() const
{
    return rep->vendor == "CentOS" || rep->vendor == "RedHat" || rep->vendor == "CloudLinux";
}

// Vendor, name, version and arch must all agree; environment is not compared. With lenient, an
// empty field on either side agrees with anything, while without it two empty fields still count
// as equal.
bool Opsys::matches(const Opsys& other, bool lenient) const
{
    const opsys_rep& a = *rep;
    const opsys_rep& b = *other.rep;
    auto loose = [lenient](const std::string& x, const std::string& y) {
        return x == y || (lenient && (x.empty() || y.empty()));
    };

    if (!loose(a.vendor, b.vendor) || !loose(a.name, b.name))
        return false;

    bool version_ok = loose(a.version, b.version);
    // Unequal versions get a second, coarser comparison chosen by the receiver's vendor alone. For
    // Microsoft, "6.1-7601" and "6.1-7600" agree as "6.1"; vendors not listed here need the exact
    // version.
    if (!version_ok) {
        if (a.vendor == "Debian" || a.vendor == "CentOS" || a.vendor == "RedHat" ||
            a.vendor == "CloudLinux")
            version_ok = beforeFirstDot(a.version) == beforeFirstDot(b.version);
        else if (a.vendor == "Microsoft")
            version_ok = beforeFirstDash(a.version) == beforeFirstDash(b.version);
    }
    if (!version_ok)
        return false;

    if (loose(a.arch, b.arch))
        return true;
    // One-sided: an older x86 receiver accepts a newer argument, not the reverse.
    if (b.arch == "i686")
        return a.arch == "i586" || a.arch == "i486" || a.arch == "i386";
    if (b.arch == "i586")
        return a.arch == "i486" || a.arch == "i386";
    return false;
}

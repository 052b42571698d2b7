#ifndef INSTALL_DPKGREPAIR_H
#define INSTALL_DPKGREPAIR_H

#include <string>
#include <vector>

// The packages "dpkg --audit" names: those dpkg left half-installed,
// unpacked, half-configured or waiting for triggers.
std::vector<std::string> unfinishedPackagesIn(const std::string& auditOutput);

// Before a run on a Debian system reads what is installed: when dpkg was
// interrupted (a killed run, a power cut), "dpkg --configure -a" finishes
// what it can and the outcome is reported in one line. When that fails the
// run stops with "err_dpkg_unfinished" naming the packages. `dpkg` is how
// dpkg is started ("dpkg --admindir=DIR" in tests). Returns what is still
// unfinished: half-installed packages, whose files must come again.
std::vector<std::string> finishInterruptedDpkg(const std::string& dpkg = "dpkg");

#endif

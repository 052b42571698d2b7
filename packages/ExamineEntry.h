#ifndef PACKAGES_EXAMINEENTRY_H
#define PACKAGES_EXAMINEENTRY_H

#include <string>

// One "examine" element of a build information file: a script run before or
// after an installation. Kept here because components hold lists of them.
struct ExamineEntry {
    std::string scope;    // "pre_install", "pre_upgrade", "pre_any", "post_install", ...
    std::string name;     // display name
    std::string script;   // relative to the build information file's directory
    std::string launcher; // optional program that runs the script
    std::string options;  // optional text appended to the command line
    std::string prefix;   // directory of the build information file, with "/"
    // MD5 digests of the script and the launcher, lower-case hex; empty when
    // the build information file gives none.
    std::string md5;
    std::string launcher_md5;
};

#endif

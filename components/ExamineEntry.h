#ifndef COMPONENTS_EXAMINEENTRY_H
#define COMPONENTS_EXAMINEENTRY_H

#include <string>

// One pre- or post-installation examination named by a build information
// file, for the build or for one component.
struct ExamineEntry {
    std::string scope;
    std::string name;
    std::string script;
    std::string launcher;
    std::string options;
    // The build's base directory in the update source, set by the build loader.
    std::string prefix;
};

#endif

#ifndef COMPONENTS_OPTIONSINIFILE_H
#define COMPONENTS_OPTIONSINIFILE_H

#include <functional>
#include <map>
#include <string>

// Component option values: product id -> setting id -> value text.
typedef std::map<std::string, std::map<std::string, std::string> > ComponentOptionValues;

// The component settings file under the home directory.
extern const char* const COMPONENT_SETTINGS_FILE;

// The full path of the component settings file.
std::string componentSettingsPath();

// Replaces the component settings file with the given text. The directory is
// created with mode 0700 and the file gets mode 0600 whatever the umask (it
// may hold secrets); the text goes to a temporary file that is renamed into
// place, so a run stopped on the way leaves the old file whole. Tests stop a
// run in `beforeRename`. Failures are error (class system).
void writeComponentSettingsFile(const std::string& content,
                                const std::function<void()>& beforeRename = std::function<void()>());

#endif

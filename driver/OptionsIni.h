#ifndef DRIVER_OPTIONSINI_H
#define DRIVER_OPTIONSINI_H

#include <string>

// The component settings file under the home directory.
extern const char* const COMPONENT_SETTINGS_FILE;

// The full path of the component settings file.
std::string componentSettingsPath();

// Replaces the component settings file with the given text. The directory is
// created with mode 0700 and the file gets mode 0600 whatever the umask (it
// may hold secrets); the text goes to a temporary file that is renamed into
// place. Failures are error (class system).
void writeComponentSettingsFile(const std::string& content);

#endif

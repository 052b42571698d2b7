#ifndef COMMON_CONSTANTS_H
#define COMMON_CONSTANTS_H

// Fixed system paths, keys, ports and program names. Classes that touch
// them take them as constructor arguments defaulting to these values, so
// tests can point them elsewhere.

// The installer lock file with its numbered record locks.
constexpr const char* LOCK_FILE_PATH = "/tmp/vdx-installer.lock";

// System V key of the shared-memory progress record.
constexpr int PROGRESS_SHM_KEY = 0x4E7B0;

#endif

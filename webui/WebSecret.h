#ifndef WEBUI_WEBSECRET_H
#define WEBUI_WEBSECRET_H

#include <cstddef>
#include <string>

// Length of the web interface's one-time login secret.
constexpr int WEB_SECRET_LENGTH = 20;

// Makes a new one-time login secret of 20 lower-case letters, each drawn
// uniformly from the kernel's random source, and puts it into WEB_SECRET
// (replacing any earlier value). Never logged. Throws error when the random
// source fails.
void makeWebSecret();

// The letters of a new secret, without touching the environment.
std::string newWebSecret();

// Overwrites the value of the variable in the environment block the
// process was started with, which /proc/PID/environ shows for the life of
// the process whatever setenv and unsetenv do later. Call it once the value
// has been read: getenv gives an empty value afterwards.
void wipeStartupEnvironment(const char* name);

// Bytes and lower-case letters (each uniformly from a to z) of the
// kernel's cryptographic source, for secrets, session ids and tokens.
// Throws error when the source fails.
void randomBytes(unsigned char* bytes, size_t count);
std::string randomLetters(size_t count);

#endif

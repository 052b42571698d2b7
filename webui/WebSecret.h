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

// Bytes and lower-case letters (each uniformly from a to z) of the
// kernel's cryptographic source, for secrets, session ids and tokens.
// Throws error when the source fails.
void randomBytes(unsigned char* bytes, size_t count);
std::string randomLetters(size_t count);

#endif

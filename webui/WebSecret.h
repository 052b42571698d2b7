#ifndef WEBUI_WEBSECRET_H
#define WEBUI_WEBSECRET_H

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

#endif

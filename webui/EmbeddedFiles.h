#ifndef WEBUI_EMBEDDEDFILES_H
#define WEBUI_EMBEDDEDFILES_H

// The files under webui/files/ (templates, images, style sheet, scripts)
// and the Prototype library, compiled into the program.

#include <cstddef>

struct EmbeddedFile {
    const char* path;           // relative to webui/files, e.g. "js/gui.js"
    const unsigned char* data;  // followed by one NUL byte
    size_t size;                // without that NUL
};

// Null when no such file was embedded.
const EmbeddedFile* findEmbeddedFile(const char* path);
// All of them, ordered by path; the count goes to *count.
const EmbeddedFile* embeddedFiles(size_t* count);

#endif

#ifndef COMMON_FDWRITE_H
#define COMMON_FDWRITE_H

#include <cstddef>
#include <string_view>

// Whole writes to a descriptor: again after EINTR and after a short write,
// until every byte is out. False on failure with errno set (EIO for a
// write that took nothing). System headers only, so that a program of its
// own (the error-report sender) can compile it in without the rest.

bool writeAll(int fd, const void* data, std::size_t size);
bool writeAll(int fd, std::string_view data);
// For a socket: a peer that went away gives EPIPE, never SIGPIPE. An
// SO_SNDTIMEO that runs out gives EAGAIN/EWOULDBLOCK.
bool sendAll(int socket, std::string_view data);
// For a pipe to another program: SIGPIPE is held back while writing and a
// SIGPIPE this write raised is taken off again, so that a reader that quits
// early cannot kill the writer; that gives EPIPE.
bool writeAllNoSigpipe(int fd, std::string_view data);

#endif

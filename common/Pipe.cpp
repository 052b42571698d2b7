/*
 * Owns both ends of a pipe and closes whatever is still open on destruction. An end leaves this
 * ownership by being closed or, for the read end, by being released, and its slot then holds -1.
 */
#include "common/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/error.h"

Pipe::Pipe()
{
    fds[0] = fds[1] = -1;
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fds[0] = fds[1] = -1;
        throw error(ERR_SYSTEM, 2, 1, 1) << "Pipe: Can't create pipe: " << std::strerror(errno);
    }
}

Pipe::~Pipe()
{
    // Close errors are ignored here; a caller who needs to know of them closes the ends explicitly
    // beforehand.
    if (fds[0] != -1)
        ::close(fds[0]);
    if (fds[1] != -1)
        ::close(fds[1]);
}

int Pipe::in() const
{
    if (fds[1] == -1)
        throw error(ERR_INTERNAL, 2, 1, 3) << "Pipe: in() end is already closed";
    return fds[1];
}

int Pipe::out() const
{
    if (fds[0] == -1)
        throw error(ERR_INTERNAL, 2, 1, 3) << "Pipe: out() end is already closed";
    return fds[0];
}

void Pipe::closeIn()
{
    // Closing twice does nothing. A reader sees end of file only once every copy of the write end
    // is closed, this one included.
    if (fds[1] == -1)
        return;
    int fd = fds[1];
    // The descriptor is gone after close even when close reports an error.
    fds[1] = -1;
    if (::close(fd) != 0)
        throw error(ERR_SYSTEM, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this)
                                         << " Can't close in fd " << fd << ":" << std::strerror(errno);
}

void Pipe::closeOut()
{
    if (fds[0] == -1)
        return;
    int fd = fds[0];
    // Cleared before the close, so that if the throw below happens the destructor does not close a
    // number that may already belong to another file.
    fds[0] = -1;
    if (::close(fd) != 0)
        throw error(ERR_SYSTEM, 2, 1, 1) << "Pipe: " << static_cast<const void*>(this)
                                         << " Can't close out fd " << fd << ":" << std::strerror(errno);
}

int Pipe::releaseOut()
{
    // Going through out() makes releasing a closed end raise its error instead of handing out -1.
    int fd = out();
    fds[0] = -1;
    return fd;
}

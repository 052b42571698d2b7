#ifndef COMMON_PIPE_H
#define COMMON_PIPE_H

// The two descriptors of one pipe, created close-on-exec so that children
// started by other threads never inherit them. -1 marks a closed end
// (descriptor 0 is a valid end when the installer runs without stdin).
class Pipe {
public:
    // Creates the pipe; raises error (4, 2, 1, 1) "Pipe: Can't create pipe: ...".
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // The write end; raises "Pipe: in() end is already closed" when closed.
    int in() const;
    // The read end; raises "Pipe: out() end is already closed" when closed.
    int out() const;

    bool inOpen() const { return fds[1] != -1; }
    bool outOpen() const { return fds[0] != -1; }

    // Close one end when open; a failing close raises error (4, 2, 1, 1).
    void closeIn();
    void closeOut();

    // Hand the read end to a new owner (an fdopen-ed stream): the pipe no
    // longer counts it as open and will not close it.
    int releaseOut();

private:
    int fds[2];  // [0] read end (out), [1] write end (in)
};

#endif

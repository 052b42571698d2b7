#!/usr/bin/python3
"""A small client of the installer's web back end, as the web-server child
speaks to it: one framed request per connection, one framed answer back.

  webui_client.py SOCKET request XML      the answer's payload on stdout
  webui_client.py SOCKET half             sends half a frame and hangs up
  webui_client.py SOCKET garbage          sends bytes that are no frame
  webui_client.py SOCKET big BYTES        announces and sends BYTES bytes
  webui_client.py SOCKET parallel N XML   N clients at once; prints how many
                                          got an answer with status ok or
                                          warning

Every connection gives up after 60 seconds."""
import socket
import struct
import sys
import threading

TIMEOUT = 60


def connect(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    # A blocking connect waits in line while the back end's backlog is
    # full, as the web-server child's does; the send limit bounds the wait.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", TIMEOUT, 0))
    s.connect(path)
    s.settimeout(TIMEOUT)
    return s


def read_all(s):
    chunks = []
    while True:
        try:
            data = s.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks)


def payload(answer):
    head, sep, rest = answer.partition(b"\n")
    return rest if sep and head.strip().isdigit() else answer


def exchange(path, xml):
    data = xml.encode("utf-8")
    s = connect(path)
    try:
        s.sendall(str(len(data)).encode() + b"\n" + data)
        return payload(read_all(s))
    finally:
        s.close()


def main():
    path, mode = sys.argv[1], sys.argv[2]
    if mode == "request":
        sys.stdout.write(exchange(path, sys.argv[3]).decode("utf-8", "replace"))
    elif mode == "half":
        s = connect(path)
        s.sendall(b"100\n<request>")
        s.close()
    elif mode == "garbage":
        s = connect(path)
        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
        sys.stdout.write(payload(read_all(s)).decode("utf-8", "replace"))
        s.close()
    elif mode == "big":
        size = int(sys.argv[3])
        s = connect(path)
        try:
            s.sendall(str(size).encode() + b"\n")
            s.sendall(b"x" * size)
        except (BrokenPipeError, ConnectionResetError):
            pass
        sys.stdout.write(payload(read_all(s)).decode("utf-8", "replace"))
        s.close()
    elif mode == "parallel":
        count, xml = int(sys.argv[3]), sys.argv[4]
        answers = []
        lock = threading.Lock()

        def one():
            try:
                answer = exchange(path, xml)
            except OSError:
                answer = b""
            with lock:
                answers.append(answer)

        threads = [threading.Thread(target=one) for _ in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(TIMEOUT)
        # A queued warning rides on the first answer that can carry it.
        print(sum(1 for a in answers if b'status="ok"' in a or b'status="warning"' in a))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()

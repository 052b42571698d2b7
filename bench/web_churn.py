"""The operator's share of the web interface while clients churn.

CLIENTS clients open connections and open another as soon as one is
dropped, from ADDRESSES loopback addresses (127.3.x.y), or with "v6" from a
new IPv6 address of fd00:77::/64 for each connection (the sandbox routes
that prefix to lo). KIND says what each does with its connection: "open"
only holds it; "get" finishes TLS, sends one GET and never reads the reply
nor closes; "post" finishes TLS and sends the head of a 1 MB POST and
most of its body, never the rest. Meanwhile the operator, from 127.0.0.1 (or with
"shared" from the clients' first address), fetches the style sheet 8
times, logs in 8 times and fetches a page of the session 8 times, each
over a connection of its own. With RTT-MS the operator's connections pass
a relay that holds every chunk RTT-MS / 2 each way, as a slow link does
(the handshake then takes its round trips). Prints what the operator got,
the serving process's resident memory once the clients hold their
connections, its peak during the row and what it keeps a few seconds
after, and its CPU time beside the row's wall time.

    web_churn.py PORT PASSWORD [CLIENTS] [RTT-MS] [ADDRESSES|v6] [shared] [KIND]
"""
import os
import random
import re
import select
import selectors
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
PASSWORD = sys.argv[2]
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 300
RTT = (int(sys.argv[4]) if len(sys.argv) > 4 else 0) / 1000.0
SPREAD = sys.argv[5] if len(sys.argv) > 5 else "6"
SHARED = len(sys.argv) > 6 and sys.argv[6] == "shared"
KIND = sys.argv[7] if len(sys.argv) > 7 else "open"
POST_BODY = 1000000
POST_SENT = 900000
IP_FREEBIND = 15
stop = threading.Event()
reconnects = [0]


def address_of(i):
    """The churning client i's address for its next connection."""
    if SPREAD == "v6":
        return "fd00:77::%x:%x:%x" % (random.getrandbits(16), random.getrandbits(16), random.getrandbits(16))
    n = i % int(SPREAD)
    return "127.3.%d.%d" % (n // 250, n % 250 + 1)


def bound_socket(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    if family == socket.AF_INET6:
        s.setsockopt(socket.SOL_IP, IP_FREEBIND, 1)
    s.bind((address, 0))
    return s


def server_for(address):
    return ("::1" if ":" in address else "127.0.0.1", PORT)


def request_of_kind():
    if KIND == "get":
        return b"GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"
    return (b"POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % POST_BODY + b"a" * POST_SENT)


def hold(first, step):
    """Clients first, first + step, ...: each finishes TLS, sends its request
    and then holds the connection, taking nothing; a new one for each that
    is dropped."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    request = request_of_kind()
    held = {}
    end = time.monotonic() + 300  # bounded whatever happens
    while not stop.is_set() and time.monotonic() < end:
        for i in range(first, CLIENTS, step):
            if i in held or stop.is_set():
                continue
            raw = None
            try:
                raw = bound_socket(address_of(i))
                raw.settimeout(2)
                raw.connect(server_for(address_of(i)))
                s = context.wrap_socket(raw)
                s.sendall(request)
                held[i] = s
            except (OSError, ssl.SSLError):
                if raw is not None:
                    raw.close()
                reconnects[0] += 1
        watch = select.poll()
        for s in held.values():
            watch.register(s.fileno(), select.POLLRDHUP)
        gone = set(fd for fd, _ in watch.poll(50)) if held else set()
        if not held:
            time.sleep(0.05)
        for i, s in list(held.items()):
            if s.fileno() in gone:
                s.close()
                del held[i]
                reconnects[0] += 1
    for s in held.values():
        s.close()


def churn():
    if KIND != "open":
        holders = [threading.Thread(target=hold, args=(k, 32)) for k in range(32)]
        for t in holders:
            t.start()
        for t in holders:
            t.join()
        return
    sel = selectors.DefaultSelector()

    def open_one(i):
        address = address_of(i)
        try:
            s = bound_socket(address)
        except OSError:
            return
        s.setblocking(False)
        s.connect_ex(server_for(address))
        sel.register(s, selectors.EVENT_READ, i)

    for i in range(CLIENTS):
        open_one(i)
    end = time.monotonic() + 300  # bounded whatever happens
    while not stop.is_set() and time.monotonic() < end:
        for key, _ in sel.select(0.05):
            s = key.fileobj
            try:
                if s.recv(1):
                    continue
            except BlockingIOError:
                continue
            except OSError:
                pass
            sel.unregister(s)
            s.close()
            reconnects[0] += 1
            open_one(key.data)
    for key in list(sel.get_map().values()):
        key.fileobj.close()


def relay(source, target):
    """Passes what source sends to target, each chunk RTT / 2 later."""
    queue = []
    cond = threading.Condition()

    def sender():
        while True:
            with cond:
                while not queue:
                    cond.wait()
                due, data = queue.pop(0)
            time.sleep(max(0.0, due - time.monotonic()))
            if data is None:
                try:
                    target.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            try:
                target.sendall(data)
            except OSError:
                return

    t = threading.Thread(target=sender, daemon=True)
    t.start()
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        with cond:
            queue.append((time.monotonic() + RTT / 2, data or None))
            cond.notify()
        if not data:
            break
    t.join()


def open_operator():
    """The operator's connection: direct, or through the slow relay."""
    address = "127.3.0.1" if SHARED else "127.0.0.1"
    if not RTT:
        s = bound_socket(address)
        s.settimeout(10)
        s.connect(server_for(address))
        return s
    near, far = socket.socketpair()
    upstream = bound_socket(address)
    upstream.settimeout(10)
    # The connection reaches the server half a round trip after it is made.
    time.sleep(RTT / 2)
    upstream.connect(server_for(address))
    upstream.settimeout(None)
    for a, b in ((near, upstream), (upstream, near)):
        threading.Thread(target=relay, args=(a, b), daemon=True).start()
    far.settimeout(10)
    return far


def exchange(request):
    """One request over a connection of its own; the reply, or ''."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        raw = open_operator()
        with context.wrap_socket(raw) as s:
            s.sendall(request.encode())
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        return reply.decode("utf-8", "replace")
    except (OSError, ssl.SSLError):
        return ""


def get(path, cookie=""):
    head = "Cookie: %s\r\n" % cookie if cookie else ""
    return exchange("GET %s HTTP/1.1\r\nHost: localhost\r\n%s\r\n" % (path, head))


def cookie_of(reply):
    m = re.search(r"Set-Cookie: (sessionID=[a-z]+)", reply)
    return m.group(1) if m else ""


def login():
    """A fresh session logs in: its cookie, or ''."""
    cookie = cookie_of(get("/"))
    if not cookie:
        return ""
    body = urllib.parse.urlencode({"login": "root", "password": PASSWORD, "login_locale": "en_US"})
    reply = exchange("POST / HTTP/1.1\r\nHost: localhost\r\nCookie: %s\r\n"
                     "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
                     % (cookie, len(body), body))
    if "url=/summary.html" not in reply:
        return ""
    return cookie_of(reply) or cookie


def server_pid():
    out = subprocess.run(["ss", "-ltnpH", "sport = :%d" % PORT], capture_output=True, text=True).stdout
    m = re.search(r"pid=(\d+)", out)
    return m.group(1) if m else None


def server_memory_mb(pid, field="VmRSS"):
    """The serving process's resident memory (or its peak), in MB (0 when unknown)."""
    try:
        with open("/proc/%s/status" % pid) as status:
            return int(re.search(field + r":\s+(\d+)", status.read()).group(1)) / 1024.0
    except (OSError, AttributeError, TypeError):
        return 0.0


def server_cpu_s(pid):
    """The serving process's user and system CPU time, in seconds."""
    try:
        with open("/proc/%s/stat" % pid) as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        return int(fields[11]) / tick, int(fields[12]) / tick
    except (OSError, IndexError, ValueError, TypeError):
        return 0.0, 0.0


pid = server_pid()
# The peak is counted from here (the kernel resets it on "5").
try:
    with open("/proc/%s/clear_refs" % pid, "w") as refs:
        refs.write("5")
except (OSError, TypeError):
    pass
cpu_before = server_cpu_s(pid)
row_start = time.monotonic()


worker = threading.Thread(target=churn)
worker.start()
# Until every client has been dropped once, or they have all held their
# connections for a while.
settled = time.monotonic() + 3
while reconnects[0] < CLIENTS and worker.is_alive() and time.monotonic() < settled:
    time.sleep(0.05)
rss = server_memory_mb(pid)
start = time.monotonic()
sheets = sum(1 for _ in range(8) if get("/css/style.css").startswith("HTTP/1.1 200"))
sessions = [login() for _ in range(8)]
logins = sum(1 for c in sessions if c)
cookie = next((c for c in sessions if c), "")
pages = sum(1 for _ in range(8) if cookie and get("/summary.html", cookie).startswith("HTTP/1.1 200"))
took = time.monotonic() - start
stop.set()
worker.join()
peak = server_memory_mb(pid, "VmHWM")
wall = time.monotonic() - row_start
cpu_after = server_cpu_s(pid)
# What the server keeps once the clients have gone.
time.sleep(3)
after = server_memory_mb(pid)
kind = "" if KIND == "open" else " %s" % KIND
print("%5d clients from %4s addresses%s%s, rtt %3d ms: style sheets %d/8, logins %d/8, pages %d/8 "
      "(%.1f s for the 32 requests, %d reconnects, server %.0f MB, peak %.0f MB, after %.0f MB, "
      "cpu %.1f user %.1f sys %.1f wall)"
      % (CLIENTS, SPREAD, " (operator shares one)" if SHARED else "", kind, RTT * 1000, sheets, logins, pages,
         took, reconnects[0], rss, peak, after, cpu_after[0] - cpu_before[0], cpu_after[1] - cpu_before[1], wall))

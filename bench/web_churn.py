"""The operator's share of the web interface while clients churn.

CLIENTS clients from six loopback addresses only open connections and open
another as soon as one is dropped; meanwhile the operator, from 127.0.0.1,
fetches the style sheet 8 times, logs in 8 times and fetches a page 8
times, each over a connection of its own (LATENCY ms between its connect
and its first byte, as over a slow link). Prints what the operator got.

    web_churn.py PORT PASSWORD [CLIENTS] [LATENCY-MS]
"""
import re
import selectors
import socket
import ssl
import sys
import threading
import time
import urllib.parse

PORT = int(sys.argv[1])
PASSWORD = sys.argv[2]
CLIENTS = int(sys.argv[3]) if len(sys.argv) > 3 else 300
LATENCY = (int(sys.argv[4]) if len(sys.argv) > 4 else 0) / 1000.0
ADDRESSES = ["127.0.3.%d" % i for i in range(1, 7)]
stop = threading.Event()
reconnects = [0]


def churn():
    sel = selectors.DefaultSelector()

    def open_one(address):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((address, 0))
            s.connect_ex(("127.0.0.1", PORT))
        except OSError:
            s.close()
            return
        sel.register(s, selectors.EVENT_READ, address)

    for i in range(CLIENTS):
        open_one(ADDRESSES[i % len(ADDRESSES)])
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


def exchange(request):
    """One request over a connection of its own; the reply, or ''."""
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        raw = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        if LATENCY:
            time.sleep(LATENCY)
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


worker = threading.Thread(target=churn)
worker.start()
while reconnects[0] < CLIENTS and worker.is_alive():
    time.sleep(0.05)
sheets = sum(1 for _ in range(8) if get("/css/style.css").startswith("HTTP/1.1 200"))
sessions = [login() for _ in range(8)]
logins = sum(1 for c in sessions if c)
cookie = next((c for c in sessions if c), "")
pages = sum(1 for _ in range(8) if cookie and get("/summary.html", cookie).startswith("HTTP/1.1 200"))
stop.set()
worker.join()
print("%d churning clients, latency %d ms: style sheets %d/8, logins %d/8, pages %d/8 (%d reconnects)"
      % (CLIENTS, LATENCY * 1000, sheets, logins, pages, reconnects[0]))

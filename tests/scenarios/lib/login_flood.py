#!/usr/bin/python3
"""Guessers posting wrong passwords to the web interface's login, each from
addresses of its own on the loopback: one address each ("fixed"), or a new
address for every post ("fresh"). Bounded in posts and in time; sends only
to 127.0.0.1. Writes one line per post: what came back (checked, told,
in, other), the sender, the post's number, when (ms since the epoch) and
the address."""
import argparse
import http.client
import ssl
import threading
import time
import urllib.parse


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--senders", type=int, default=8)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--max", type=int, default=50, help="posts per sender")
    p.add_argument("--pause", type=float, default=0, help="seconds between a sender's posts")
    p.add_argument("--addresses", choices=("fixed", "fresh"), default="fixed")
    p.add_argument("--net", type=int, default=1, help="fixed: 127.0.NET.SENDER; fresh: 127.(NET+SENDER).x.y")
    p.add_argument("--checked-text", required=True, help="what the failed-login page says")
    p.add_argument("--out", required=True)
    a = p.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    lock = threading.Lock()
    lines = []
    end = time.monotonic() + a.seconds

    def address(sender, n):
        if a.addresses == "fixed":
            return "127.0.%d.%d" % (a.net, sender + 1)
        return "127.%d.%d.%d" % (a.net + sender, n // 250, n % 250 + 1)

    def post(source, password):
        body = urllib.parse.urlencode({"login": "root", "password": password, "login_locale": "en_US"})
        connection = http.client.HTTPSConnection("127.0.0.1", a.port, timeout=20, context=context,
                                                 source_address=(source, 0))
        try:
            connection.request("POST", "/", body, {"Content-Type": "application/x-www-form-urlencoded"})
            reply = connection.getresponse().read().decode("utf-8", "replace")
        except (OSError, http.client.HTTPException) as e:
            return "other(%s)" % type(e).__name__
        finally:
            connection.close()
        if "url=/summary.html" in reply:
            return "in"
        if 'id="try_again"' in reply:
            return "told"
        if a.checked_text in reply:
            return "checked"
        return "other"

    def sender(s):
        for n in range(a.max):
            if time.monotonic() >= end:
                break
            source = address(s, n)
            result = post(source, "guess-%d-%d" % (s, n))
            with lock:
                lines.append("%s %d %d %d %s" % (result, s, n, int(time.time() * 1000), source))
            if a.pause:
                time.sleep(a.pause)

    threads = [threading.Thread(target=sender, args=(s,)) for s in range(a.senders)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    with open(a.out, "w") as f:
        f.write("".join(line + "\n" for line in lines))


if __name__ == "__main__":
    main()

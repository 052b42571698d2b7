# The update server over HTTP on 127.0.0.1, slow on demand: the catalog's
# entry file stalls while /var/tmp/hold-catalog exists, and
# /var/tmp/held-catalog tells that a client is waiting; while
# /var/tmp/cut-catalog exists, its headers and first byte come and then
# nothing more until the client gives up, and so for every build file
# while /var/tmp/cut-build exists; while /var/tmp/cut-patches exists, a
# patch list's headers come and then nothing; when /var/tmp/cut-script-once
# exists, the next script (".sh") gets its headers and nothing, and the file
# goes. Writes its port to PORTFILE once it listens.
#   stalling_server.py DIRECTORY PORTFILE
import functools
import http.server
import os
import sys
import time

directory, portfile = sys.argv[1], sys.argv[2]


class Stalling(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.endswith("patches.xml") and os.path.exists("/var/tmp/cut-patches"):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            self.rfile.read()
            return
        if self.path.endswith(".sh") and os.path.exists("/var/tmp/cut-script-once"):
            os.remove("/var/tmp/cut-script-once")
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.flush()
            self.rfile.read()
            return
        if (self.path.endswith("products.inf3") and os.path.exists("/var/tmp/cut-catalog")) or (
            self.path.endswith(".build.inf3") and os.path.exists("/var/tmp/cut-build")
        ):
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"<")
            self.wfile.flush()
            self.rfile.read()
            return
        if self.path.endswith("products.inf3") and os.path.exists("/var/tmp/hold-catalog"):
            open("/var/tmp/held-catalog", "w").close()
            while os.path.exists("/var/tmp/hold-catalog"):
                time.sleep(0.1)
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Stalling, directory=directory))
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
server.serve_forever()

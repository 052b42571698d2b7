#!/usr/bin/env bash
# The catalog needs a newer installer: the run fetches it from the update
# server, checks its digest and hands over to it with the same command line
# (the proxy password only in the environment); the next start goes straight
# to the cached copy; a program whose digest does not match is never run.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core
release_end
catalog_publish

# The newer installer stands in as a script that answers the version
# question and otherwise records how it was started.
mkdir -p "$SERVER/Quintarel_Installer"
NEW=$SERVER/Quintarel_Installer/qi_new
cat >"$NEW" <<SCRIPT
#!/bin/sh
if [ "\$1" = --print-version-of-this-binary ]; then echo 3.17.25; exit 0; fi
printf '%s\n' "\$0" "\$@" >$WORK/new.args
printf 'pw=%s\n' "\$QM_PROXY_PASSWORD" >$WORK/new.env
echo "the newer installer runs"
SCRIPT
chmod 755 "$NEW"
md5sum "$NEW" | cut -c1-32 | tr -d '\n' >"$NEW.md5sum"

# Demands the newer program of the catalog; MD5=... gives its digest.
require_newer() {
  local md5=${1:+ md5=\"$1\"}
  sed -i "s|<product id=\"tarvo\">|<product id=\"tarvo\"><required_quillomat version=\"3.17.25\" binary_name=\"qi_new\"$md5/>|" \
    "$SERVER/versions.inf3"
}
require_newer
CACHE=/var/cache/quintarel_installer

# Over plain HTTP, with the digest from the server's .md5sum file.
url=$(tarvo_serve "$SERVER")
SOURCE=$url/products.inf3
tarvo_installer --install-component base
expect_exit 0
expect_output_contains "the newer installer runs"
expect_output_contains "is not authenticated"
cached=$(ls "$CACHE"/quintarel_installer_* | grep -v '\.md5sum$')
expect_file "$WORK/new.args" "$cached
--source
$SOURCE
--select-product-id
tarvo
--select-release-latest
--install-component
base"
[ "$(stat -c %a "$cached")" = 500 ] && _pass "cached program mode 0500" || _fail "cached program mode $(stat -c %a "$cached")"

# Over HTTPS, signed by a test authority this system trusts: no warning.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=scenario-ca \
  -keyout "$WORK/ca.key" -out "$WORK/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$WORK/srv.key" -out "$WORK/srv.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$WORK/srv.ext"
openssl x509 -req -in "$WORK/srv.csr" -CA "$WORK/ca.crt" -CAkey "$WORK/ca.key" -CAcreateserial -days 2 \
  -extfile "$WORK/srv.ext" -out "$WORK/srv.crt" 2>/dev/null
cat "$WORK/ca.crt" >>/etc/ssl/certs/ca-certificates.crt
"$TARVO_PYTHON" - "$SERVER" "$WORK" <<'PY' &
import functools, http.server, ssl, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2] + "/srv.crt", sys.argv[2] + "/srv.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
open(sys.argv[2] + "/https.port.tmp", "w").write(str(server.server_address[1]))
__import__("os").rename(sys.argv[2] + "/https.port.tmp", sys.argv[2] + "/https.port")
server.serve_forever()
PY
HTTPS_PID=$!
wait_for_file "$WORK/https.port"
rm -rf "$CACHE" "$WORK/new.args"
SOURCE=https://127.0.0.1:$(cat "$WORK/https.port")/products.inf3
tarvo_installer --install-component base
expect_exit 0
expect_output_contains "the newer installer runs"
expect_output_lacks "is not authenticated"
expect_file "$WORK/new.args" "--source
$SOURCE"
kill "$HTTPS_PID"

# A later start switches to the checked copy before anything else.
rm -f "$WORK/new.args"
run_installer --show-releases --source "$SERVER/products.inf3"
expect_exit 0
expect_output_contains "the newer installer runs"
expect_file "$WORK/new.args" "$cached
--show-releases
--source
$SERVER/products.inf3"

# A cached copy whose digest file went stale is not used; the start goes on.
printf '%s' 0123456789abcdef0123456789abcdef >"$cached.md5sum"
rm -f "$WORK/new.args"
run_installer --help
expect_exit 0
expect_output_lacks "the newer installer runs"
expect_no_file "$WORK/new.args"

# From a local directory, with a proxy password: the newer program gets it
# in its environment, never on its command line, and the log never holds it.
rm -rf "$CACHE"
SOURCE=$SERVER/products.inf3
tarvo_installer --install-component base --proxy-host 127.0.0.1 --proxy-port 3128 --proxy-pass=s3cret
expect_exit 0
expect_output_contains "the newer installer runs"
expect_output_lacks "is not authenticated"
expect_file "$WORK/new.args" "--install-component
base
--proxy-host
127.0.0.1
--proxy-port
3128"
expect_file "$WORK/new.env" "pw=s3cret"
if grep -q s3cret "$WORK/new.args"; then _fail "the proxy password is on the command line"; else _pass "no password on the command line"; fi
if grep -q s3cret "$LOG_FILE"; then _fail "the proxy password is in the log"; else _pass "no password in the log"; fi

# A catalog digest that does not match: a clear error, nothing run.
rm -rf "$CACHE"
catalog_publish
require_newer 0123456789abcdef0123456789abcdef
rm -f "$WORK/new.args"
tarvo_installer --install-component base
expect_exit 1
expect_output_contains "$(msgf err_unable_to_satisfy_version 3.17.25)"
expect_output_contains "does not match"
# Nothing was being installed yet: no word of packages.
expect_output_lacks "$(msg error_sys_stable)"
expect_output_lacks "$(msg error_rep_again)"
expect_output_lacks "the newer installer runs"
expect_no_file "$WORK/new.args"
expect_not_installed tarvo-core
expect_lock_released

scenario_end

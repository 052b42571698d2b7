#!/usr/bin/env bash
# An operator installs through the browser: the installer runs as the web
# interface over HTTPS with a certificate it makes itself; the operator logs
# in with the one-time secret, picks the product, fills in the settings the
# mail component needs (switching one of them off) and follows the
# installation, whose log stays in view at its end. The catalog carries
# markup in its names: the pages show it as text. Misbehaving clients on
# the port do not stop the pages from being served.
source "$(dirname "$0")/lib/scenario.sh"

HOSTILE='&lt;script&gt;document.title=&quot;hacked&quot;&lt;/script&gt;'
server_new
release_new TARVO_18 18.0 params=/etc/tarvo-install.params
deb tarvo-core 18.0-1
# The mail server keeps what its parameters file held while it was installed.
deb tarvo-mail 18.0-1 depends=tarvo-core postinst="cp /etc/tarvo-install.params /var/tmp/mail-params"
component base tarvo-core description="Core"
component mail tarvo-mail description="Mail $HOSTILE" xml="<requires>base</requires>" settings="<settings>
  <setting id=\"mail_port\" type=\"integer\" min=\"1\" max=\"65535\" default-value=\"25\"><name>SMTP port $HOSTILE</name></setting>
  <setting id=\"mail_tls\" type=\"boolean\" default-value=\"true\"><name>TLS</name></setting>
</settings>"
release_end
catalog_publish
"$TARVO_PYTHON" - "$SERVER/products.inf3" "$HOSTILE" <<'PY'
import sys
path, hostile = sys.argv[1:]
text = open(path).read().replace('name="Tarvo"', 'name="Tarvo %s"' % hostile)
open(path, "w").write(text)
PY

BASE=https://127.0.0.1:8447
SHOTS=${TARVO_SCENARIO_LOGS:-$WORK}/web_browser
mkdir -p "$SHOTS"
CERT=${HOME:-/root}/.quillomat/quillomat.pem
rm -f "$CERT"
export WEB_SECRET=onetimesecretforweb
run_installer_async --web-interface --disable-browser --source "$SOURCE"
web_wait_serving "$BASE"
for ((i = 0; i < 100; i++)); do
  grep -q "Please visit" "$ERR_FILE" && break
  sleep 0.1
done
if grep -q "Please visit https://.*:8447/ in your browser" "$ERR_FILE"; then
  _pass "the operator is told the https address"
else
  _fail "no address told" "$(cat "$ERR_FILE")"
fi
SUBJECT=$(openssl x509 -in "$CERT" -noout -subject 2>&1)
[ "$SUBJECT" = "subject=C = CH, ST = Zurich, L = Zurich, O = Velk, OU = Tarvo, CN = Tarvo Installer" ] &&
  _pass "the certificate made for the interface" || _fail "certificate subject" "$SUBJECT"
[ "$(stat -c %a "$CERT")" = 600 ] && _pass "the certificate file is private" || _fail "mode" "$(stat -c %a "$CERT")"

# Resources load without a login; nothing else of the disk is served.
PROTOTYPE_SIZE=$(stat -L -c %s /usr/share/javascript/prototype/prototype.js)
OUT=$(curl -sk -o /dev/null -w '%{http_code} %{size_download}' "$BASE/js/prototype.js")
[ "$OUT" = "200 $PROTOTYPE_SIZE" ] && _pass "prototype.js served whole" || _fail "prototype.js" "$OUT"
OUT=$(curl -sk -o /dev/null -w '%{http_code}' "$BASE/etc/passwd")
[ "$OUT" = 404 ] && _pass "an unknown path is not found" || _fail "unknown path" "$OUT"

# The secret logs in once.
HEADERS=$(curl -sk -D - -o /dev/null "$BASE/?secret=$WEB_SECRET")
COOKIE=$(printf '%s' "$HEADERS" | tr -d '\r' | sed -n 's/^Set-Cookie: \(sessionID=[^;]*\).*/\1/ip' | head -1)
if _contains "$HEADERS" "303 See Other" && [ -n "$COOKIE" ]; then
  _pass "the secret logs in"
else
  _fail "secret login" "$HEADERS"
fi
HEADERS=$(curl -sk -D - -o /dev/null "$BASE/?secret=$WEB_SECRET")
_contains "$HEADERS" "303 See Other" && _fail "the secret logged in twice" "$HEADERS" || _pass "the secret is spent"

OUT=$(curl -sk -b "$COOKIE" "$BASE/iup.html") ERR=""
[ -z "${SCENARIO_VERBOSE:-}" ] || printf '%s\n' "$OUT"
expect_output_contains "<h3>Tarvo $HOSTILE</h3>"
expect_output_lacks "<script>document.title"

# Fifty idle connections, half a request and a slow client: the pages are
# still served at once.
"$TARVO_PYTHON" - <<'PY' &
import socket, time
socks = [socket.create_connection(("127.0.0.1", 8447)) for _ in range(50)]
half = socket.create_connection(("127.0.0.1", 8447))
half.send(b"\x16\x03\x01\x02\x00\x01")
slow = socket.create_connection(("127.0.0.1", 8447))
for b in b"\x16\x03\x01\x02\x00" + b"\x01" * 25:
    slow.send(bytes([b]))
    time.sleep(0.1)
time.sleep(1)
PY
HOSTILE_PID=$!
sleep 1
START=$(date +%s%N)
OUT=$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "$BASE/css/style.css")
ELAPSED=$((($(date +%s%N) - START) / 1000000))
[ "$OUT" = 200 ] && [ "$ELAPSED" -lt 3000 ] && _pass "served beside misbehaving clients (${ELAPSED} ms)" ||
  _fail "not served beside misbehaving clients" "$OUT after ${ELAPSED} ms"
wait "$HOSTILE_PID"

# The operator's browser: product, settings, installation.
OUT=$("$TARVO_PYTHON" "$SCENARIO_TOP/tests/scenarios/lib/web_browser.py" "$BASE" "$COOKIE" "$SHOTS" \
  open /iup.html shot product-selection tick checker_tarvo choose itypes_tarvo Full submit submitProds \
  shot settings value tarvo_mail_port type tarvo_mail_port 2526 untick tarvo_mail_tls \
  submit "css:form.components_parameters_list button[type=submit]" \
  wait-visible msg_success 120 shot progress wait-visible console 1 wait-visible success_log 1 2>&1) ERR=""
expect_output_is "page /iup.html
page /cp.html
value tarvo_mail_port=25
page /install_progress.html
visible msg_success
visible console
visible success_log"
expect_installed tarvo-mail 18.0-1
grep -q 2526 /var/tmp/mail-params && _pass "the setting reached the installation" ||
  _fail "the setting did not reach the installation" "$(cat /var/tmp/mail-params 2>&1)"
expect_file /var/tmp/mail-params 'mail_tls="false"'
# The job took its parameters file with it.
expect_no_file /etc/tarvo-install.params

OUT=$(curl -sk -b "$COOKIE" "$BASE/percentage.html")
if printf '%s' "$OUT" | "$TARVO_PYTHON" -m json.tool >/dev/null 2>&1; then
  _pass "the progress delta is JSON"
else
  _fail "the progress delta is no JSON" "$OUT"
fi

web_stop
expect_exit 0
OUT=$(curl -sk --max-time 2 -o /dev/null -w '%{http_code}' "$BASE/css/style.css")
[ "$OUT" = 000 ] && _pass "the pages stop with the installer" || _fail "still served" "$OUT"

scenario_end

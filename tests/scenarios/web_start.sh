#!/usr/bin/env bash
# An operator starts the web interface: as a service, where the program
# starts a copy of itself in the background and tells the one-time login
# secret only once that copy serves, and no process keeps the secret in its
# environment once it has logged in; and on a server whose installed release
# the update source can no longer load.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core
release_end
catalog_publish
# A certificate of the operator's own: key and certificate in one file.
openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=the operator's server" -days 30 \
  -keyout "$WORK/cert.pem" -out "$WORK/cert.crt" 2>/dev/null
cat "$WORK/cert.crt" >>"$WORK/cert.pem"

# The copy stops when asked to; the lock is free again once it has gone.
stop_service_copy() {
  web_command exit
  local i
  for ((i = 0; i < 100; i++)); do
    _contains "$(cd / && "$TARVO_PROGRAM" --query-status </dev/null 2>&1)" "$(msg status_not_locked)" && break
    sleep 0.1
  done
  expect_lock_released
}

run_installer --service-mode --ssl-cert "$WORK/cert.pem" --source "$SOURCE"
expect_exit 0
expect_output_contains "$(msg status_daemon_launched)"
if [[ "$OUT" =~ Secret:\ [a-z]{20}$ ]]; then _pass "a secret of 20 letters"; else _fail "no secret" "$OUT"; fi
SECRET=${OUT##*Secret: }
web_command ping
expect_xml . status=ok
# Once the secret has logged a browser in, no process of the interface
# holds it in its environment.
CODE=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' "https://127.0.0.1:8447/?secret=$SECRET" 2>&1)
[ "$CODE" = 303 ] && _pass "the secret logs in" || _fail "the secret did not log in" "$CODE"
INTERFACE=0 LEAKS=""
for pid in $(ls /proc | grep -E '^[0-9]+$'); do
  [ "$pid" = $$ ] && continue
  tr '\0' ' ' 2>/dev/null </proc/$pid/cmdline | grep -q -- --web-interface && INTERFACE=$((INTERFACE + 1))
  if tr '\0' '\n' 2>/dev/null </proc/$pid/environ | grep -q "$SECRET"; then
    LEAKS+="$pid: $(tr '\0' ' ' 2>/dev/null </proc/$pid/cmdline)"$'\n'
  fi
done
[ "$INTERFACE" -ge 2 ] && _pass "the copy and its web server run ($INTERFACE processes)" ||
  _fail "the interface's processes not found" "$(ps -ef)"
[ -z "$LEAKS" ] && _pass "no environment holds the secret" || _fail "environments hold the secret" "$LEAKS"
web_command get_releases_list
expect_xml "products/product/releases/release" id=TARVO_18
stop_service_copy

run_installer --service-mode --ssl-cert "$WORK/cert.pem" --source "$SOURCE" --enable-xml-output
expect_exit 0
expect_xml . status=ok "error_message=$(msg status_daemon_launched)"
if [[ "$OUT" =~ \<data\ secret=\"[a-z]{20}\" ]]; then _pass "the document's secret"; else _fail "no secret in the document" "$OUT"; fi
web_command ping
expect_xml . status=ok
stop_service_copy

# A copy that cannot start (here: another program holds the port of the
# pages) is reported.
"$TARVO_PYTHON" -c 'import socket, time
s = socket.socket(socket.AF_INET6)
s.bind(("::", 8447))
s.listen()
time.sleep(60)' &
PORT_HOLDER=$!
sleep 0.5
run_installer --service-mode --source "$SOURCE"
kill "$PORT_HOLDER"
wait "$PORT_HOLDER" 2>/dev/null
expect_exit 1
expect_output_contains "The web interface did not start"
expect_output_lacks "Secret:"

# The release on the server cannot be loaded any more: the web interface
# starts all the same, leaves the release out, and a choice of it is
# refused, naming the product.
preinstall tarvo-core
rm "$SERVER"/18.0/*.build.inf3
web_start --source "$SOURCE"
web_command ping
expect_xml . status=ok
web_command product_selection "" \
  '<products><product id="tarvo" release_id="TARVO_18" installation_type="Full"/></products>'
expect_xml . status=error "error_message~=$(msgf err_no_product_id tarvo)"
web_command ping
expect_xml . status=ok
web_stop
expect_exit 0

scenario_end

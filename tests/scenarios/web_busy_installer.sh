#!/usr/bin/env bash
# The installer stops answering (its process is stopped) while the operator
# uses the web interface: each page answers within the deadline with a
# short page saying the installer is busy, which reloads itself; with the
# queue of pages full, more pages get it at once, and the style sheet, the
# images and the login page are served as ever; a right password logs in
# with the busy page rather than a browser waiting for ever. Once the
# installer goes on, the pages answer again. The deadline is shortened to
# three seconds for the scenario.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish

ROOT_PASSWORD='busy day 3'
pam_accounts root "$ROOT_PASSWORD"

WEB_URL=http://127.0.0.1:8447
export WEB_SECRET=busyinstallersecret
export TARVO_WEB_TEST_TIMES=call=3000
pam_wrapped web_start --source "$SOURCE" --debug
for ((i = 0; i < 300; i++)); do
  curl -s --max-time 2 -o /dev/null "$WEB_URL/css/style.css" && break
  sleep 0.1
done

HEAD=$(curl -s --max-time 10 -D - -o /dev/null "$WEB_URL/?secret=$WEB_SECRET" | tr -d '\r')
COOKIE=$(sed -n 's/^Set-Cookie: \(sessionID=[a-z]*\).*/\1/p' <<<"$HEAD" | head -1)
[ -n "$COOKIE" ] && _pass "logged in with the secret" || _fail "the secret's login" "$HEAD"
page() { curl -s --max-time 10 -o "$WORK/$1.body" -D "$WORK/$1.head" -w '%{http_code} %{time_total}\n' "${@:2}"; }
GOT=$(page summary -H "Cookie: $COOKIE" "$WEB_URL/summary.html")
[ "${GOT%% *}" = 200 ] && grep -q Tarvo "$WORK/summary.body" && _pass "the summary answers ($GOT)" ||
  _fail "the summary before the stop: $GOT" "$(head -c 400 "$WORK/summary.body")"

# A status and its seconds: the status, and within the bounds.
answered() { # WHAT GOT STATUS MIN MAX
  if [ "${2%% *}" = "$3" ] && awk -v t="${2#* }" -v lo="$4" -v hi="$5" 'BEGIN { exit !(t >= lo && t < hi) }'; then
    _pass "$1: $3 in ${2#* } s"
  else
    _fail "$1: $2 (status, seconds), not $3 within $4 to $5 s"
  fi
}

# The installer stops.
kill -STOP "$INSTALLER_PID"
GOT=$(page busy -H "Cookie: $COOKIE" "$WEB_URL/summary.html")
answered "the summary with the installer stopped" "$GOT" 503 2.8 5
BODY=$(cat "$WORK/busy.body")
_contains "$BODY" "$(msg web_busy_text)" && _pass "the page says the installer is busy" ||
  _fail "the busy page's text" "$(head -c 800 <<<"$BODY")"
_contains "$BODY" '<meta http-equiv="refresh" content="5; url=/summary.html">' &&
  _pass "the busy page reloads the summary" || _fail "the busy page does not reload itself" "$BODY"
_contains "$BODY" 'href="css/style.css?' && _contains "$BODY" 'class="page-footer"' &&
  _pass "the busy page has the interface's layout" || _fail "the busy page's layout" "$BODY"

# The right password: the busy page with the logged-in session's cookie.
GOT=$(page password --data-urlencode "login=root" --data-urlencode "password=$ROOT_PASSWORD" \
  -d "login_locale=en_US" "$WEB_URL/")
answered "the right password with the installer stopped" "$GOT" 503 2.8 5
NEW_COOKIE=$(tr -d '\r' <"$WORK/password.head" | sed -n 's/^Set-Cookie: \(sessionID=[a-z]*\).*/\1/p' | head -1)
[ -n "$NEW_COOKIE" ] && [ "$NEW_COOKIE" != "$COOKIE" ] && _pass "the busy page hands over the new session" ||
  _fail "no session with the busy page" "$(cat "$WORK/password.head")"
grep -q 'url=/summary.html">' "$WORK/password.body" && _pass "and reloads the summary" ||
  _fail "the login's busy page" "$(cat "$WORK/password.body")"

# The operator, logged in anew (which logged out the secret's session),
# and the browser's reloads fill the queue of pages.
QUEUED=()
for i in $(seq 1 36); do
  page "q$i" -H "Cookie: $NEW_COOKIE" "$WEB_URL/summary.html?n=$i" >"$WORK/q$i.got" &
  QUEUED+=($!)
done
sleep 1
GOT=$(page full -H "Cookie: $NEW_COOKIE" "$WEB_URL/summary.html")
answered "a page with the queue full" "$GOT" 503 0 1
GOT=$(page css "$WEB_URL/css/style.css")
answered "the style sheet with the queue full" "$GOT" 200 0 1
GOT=$(page gif "$WEB_URL/images/expand.gif")
answered "an image with the queue full" "$GOT" 200 0 1
GOT=$(page login "$WEB_URL/")
answered "the login page with the queue full" "$GOT" 200 0 1
grep -q 'name="password"' "$WORK/login.body" && _pass "the login page is shown" ||
  _fail "no login page" "$(head -c 400 "$WORK/login.body")"

for p in "${QUEUED[@]}"; do wait "$p"; done
BUSY=$(cat "$WORK"/q*.got | grep -c '^503 ')
[ "$BUSY" = 36 ] && _pass "each queued page got the busy page" || _fail "queued pages: $BUSY busy of 36" \
  "$(cat "$WORK"/q*.got)"
FAST=$(cat "$WORK"/q*.got | awk '$2 < 1 { n++ } END { print n + 0 }')
echo "     of 36 queued pages $FAST got the busy page at once, the others at the deadline"

# The installer goes on: the pages answer again, for the new login.
kill -CONT "$INSTALLER_PID"
for ((i = 0; i < 50; i++)); do
  GOT=$(page after -H "Cookie: $NEW_COOKIE" "$WEB_URL/summary.html")
  [ "${GOT%% *}" = 200 ] && break
  sleep 0.1
done
answered "the summary once the installer goes on" "$GOT" 200 0 2
grep -q Tarvo "$WORK/after.body" && _pass "the summary shows the product to the new login" ||
  _fail "the summary after" "$(head -c 600 "$WORK/after.body")"
expect_log_lacks "$ROOT_PASSWORD"

web_stop
expect_exit 0
scenario_end

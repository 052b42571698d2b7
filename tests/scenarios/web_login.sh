#!/usr/bin/env bash
# An operator logs in to the web interface over HTTPS: a first visit gets
# the login page and a session cookie; the one-time secret logs in once; a
# form sent without the session's token is refused; the password of the
# installer's own root user logs in, a wrong one or another account does
# not; what was typed into the login field comes back as text. Guessing is
# slowed: after five wrong passwords or secrets the next attempt from the
# address waits, while the pages go on answering at once; an address's
# first failure is logged with the address and the login name, the others
# in a summary line per address, and the right password still logs in.
# The passwords are checked by the real PAM stack, pointed by pam_wrapper
# at a service of the scenario's own; the log never holds a password, the
# secret, a session id or a token.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish

# The service the installer picks on this system, with passwords of the
# scenario's own: root's, and one of an account PAM knows that is not root.
ROOT_PASSWORD='root pass 4 web'
pam_accounts root "$ROOT_PASSWORD" daemon daemon-pass

BASE=https://127.0.0.1:8447
SHOTS=${TARVO_SCENARIO_LOGS:-$WORK}/web_login
mkdir -p "$SHOTS"
export WEB_SECRET=onetimesecretforlogin
# The shared checks of failed addresses one a second rather than one each
# ten seconds, and failures summed up each second rather than each minute.
export TARVO_WEB_TEST_TIMES=interval=1000,log=1000
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE" --debug
web_wait_serving "$BASE"

# One request: the reply's head (HEAD), body (OUT) and its session cookie
# (COOKIE, "sessionID=..."). page [curl arguments] PATH
page() {
  local args=("$@") path=${!#}
  unset 'args[${#args[@]}-1]'
  OUT=$(curl -sk -D "$WORK/head" "${args[@]}" "$BASE$path") ERR=""
  HEAD=$(tr -d '\r' <"$WORK/head")
  COOKIE=$(printf '%s\n' "$HEAD" | sed -n 's/^Set-Cookie: \(sessionID=[a-z]*\).*/\1/p' | head -1)
  RUN_ARGS="curl $*"
  [ -z "${SCENARIO_VERBOSE:-}" ] || printf '== %s\n%s\n\n%s\n' "$RUN_ARGS" "$HEAD" "$OUT"
}
expect_head() {
  if _contains "$HEAD" "$1"; then _pass "reply head holds: ${1:0:70}"; else _fail "reply head lacks: $1" "$HEAD"; fi
}
is_login_page() { _contains "$OUT" 'name="password"'; }

# A first visit: the login page, offering the installer's own user, and a
# cookie that only this server sees over TLS.
page /iup.html
expect_head "HTTP/1.1 200 OK"
expect_head "; secure; HttpOnly; SameSite=Strict"
expect_output_contains 'name="login" value="root"'
expect_output_contains '<option value="en_US" selected>English</option>'
FIRST=$COOKIE
[[ "$FIRST" =~ ^sessionID=[a-z]{24}$ ]] && _pass "a session id of 24 letters" || _fail "session cookie" "$HEAD"

# The one-time secret logs in once.
page "/?secret=$WEB_SECRET"
expect_head "HTTP/1.1 303 See Other"
expect_head "Location: /summary.html"
SECRET_SESSION=$COOKIE
page -b "$SECRET_SESSION" /iup.html
is_login_page && _fail "the secret's session is not logged in" "$OUT" || _pass "the secret's session is logged in"
page "/?secret=$WEB_SECRET"
is_login_page && _pass "the secret serves once" || _fail "the secret logged in twice" "$HEAD"

# A form sent without the session's token, or with another one, is refused.
page -b "$SECRET_SESSION" -d "selected_products=tarvo" /iup.html
expect_head "HTTP/1.1 403"
expect_output_contains "You do not have permission to access this document"
page -b "$SECRET_SESSION" -d "csrf_token=00000000-0000-4000-8000-000000000000" /iup.html
expect_head "HTTP/1.1 403"
# The refusal is a page of the interface: what happened, and the way back.
expect_output_contains "log in again"
expect_output_contains '<a href="summary.html" id="to_summary">'
expect_output_contains 'href="css/style.css?'
page -b "$SECRET_SESSION" /no/such/page.html
expect_head "HTTP/1.1 404 Not Found"
expect_output_contains "There is no page at this address."
expect_output_contains '<a href="summary.html" id="to_summary">'

# Wrong passwords, another account and markup in the login field do not
# get in.
page -b "$FIRST" --data-urlencode "login=root" --data-urlencode "password=guess" -d "login_locale=en_US" /
expect_output_contains "$(msg web_bad_login)"
TOKEN=$(printf '%s' "$OUT" | sed -n 's/.*name="csrf_token" value="\([0-9a-f-]*\)".*/\1/p')
[ ${#TOKEN} = 36 ] && _pass "the failed login's form carries the session's token" || _fail "no token" "$OUT"
page -b "$FIRST" --data-urlencode "login=daemon" --data-urlencode "password=daemon-pass" -d "login_locale=en_US" /
expect_output_contains "$(msg web_bad_login)"
page -b "$FIRST" --data-urlencode 'login=&#x"><script>alert(1)</script>' -d "password=x&login_locale=en_US" /
expect_output_contains 'value="&amp;#x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"'
expect_output_lacks "<script>alert(1)"

# Root's password logs in, under a new session id; the old id is worth
# nothing afterwards.
page -b "$FIRST" --data-urlencode "login=root" --data-urlencode "password=$ROOT_PASSWORD" -d "login_locale=en_US" /
expect_output_contains '<meta http-equiv="refresh" content="0; url=/summary.html"/>'
LOGGED_IN=$COOKIE
[ -n "$LOGGED_IN" ] && [ "$LOGGED_IN" != "$FIRST" ] && _pass "the login gives a new session id" ||
  _fail "no new session id at the login" "$HEAD"
page -b "$LOGGED_IN" /iup.html
is_login_page && _fail "the login did not let the browser in" "$OUT" || _pass "the login lets the browser in"
page -b "$FIRST" /iup.html
is_login_page && _pass "the id from before the login is refused" || _fail "the old id still serves" "$OUT"

# The operator's browser: the login form, the summary, and a form the
# browser sends without the token.
OUT=$("$TARVO_PYTHON" "$SCENARIO_TOP/tests/scenarios/lib/web_browser.py" "$BASE" - "$SHOTS" \
  open / shot login type login_field root type password "$ROOT_PASSWORD" click "#submitter" \
  wait-page /summary.html 30 shot summary post-without-token /iup.html text h1 shot forbidden \
  submit to_summary 2>&1) ERR=""
expect_output_is "page /
page /summary.html
page /iup.html
text h1=Forbidden
page /summary.html"

# Milliseconds since START.
since() { echo $((($(date +%s%N) - START) / 1000000)); }
# A request that must answer within a second, while a login waits.
expect_prompt() {
  local start code elapsed url=${!#}
  start=$(date +%s%N)
  code=$(curl -sk --max-time 5 -o /dev/null -w '%{http_code}' "$@")
  elapsed=$((($(date +%s%N) - start) / 1000000))
  [ "$elapsed" -lt 1000 ] && [ "$code" != 000 ] && _pass "${url#$BASE} answered in ${elapsed} ms" ||
    _fail "slow or no answer while a login waits: $url" "$code after ${elapsed} ms"
}
# A login of its own session, timed: ELAPSED (ms), OUT, COOKIE; from the
# address FROM.
FROM=127.0.0.1
timed_login() {
  START=$(date +%s%N)
  page --interface "$FROM" -b "$1" --data-urlencode "login=root" --data-urlencode "password=$2" \
    -d "login_locale=en_US" /
  ELAPSED=$(since)
}

page /
OPERATOR=$COOKIE
timed_login "$OPERATOR" "$ROOT_PASSWORD"
OPERATOR=$COOKIE
# The guesser has an address of its own: the operator's login speaks for
# his browser, not for the address he shares.
FROM=127.0.0.2
page /
GUESSER=$COOKIE
for i in 1 2 3 4 5; do
  timed_login "$GUESSER" "guess-$i"
  expect_output_contains "$(msg web_bad_login)"
done
[ "$ELAPSED" -ge 1500 ] && _pass "the fifth wrong password waited (${ELAPSED} ms)" ||
  _fail "the fifth wrong password did not wait" "${ELAPSED} ms"
timed_login "$GUESSER" guess-6 >/dev/null &
SLOW_LOGIN=$!
sleep 0.5
expect_prompt "$BASE/css/style.css"
expect_prompt "$BASE/js/prototype.js"
expect_prompt "$BASE/"
expect_prompt -b "$OPERATOR" "$BASE/install_progress.html"
expect_prompt -b "$OPERATOR" "$BASE/percentage.html"
START=$(date +%s%N)
wait "$SLOW_LOGIN"
timed_login "$GUESSER" "$ROOT_PASSWORD"
expect_output_contains '<meta http-equiv="refresh" content="0; url=/summary.html"/>'
[ "$ELAPSED" -ge 4000 ] && _pass "the right password logs in after the wait (${ELAPSED} ms)" ||
  _fail "the right password did not wait" "${ELAPSED} ms"
expect_log_contains 'WARNING: failed web login of "root" from 127.0.0.2'
expect_log_lacks "guess-"

# Wrong one-time secrets the same, from another address.
for i in 1 2 3 4 5; do
  START=$(date +%s%N)
  page --interface 127.0.0.3 "/?secret=wrongsecret$i"
  ELAPSED=$(since)
  is_login_page || _fail "a wrong secret got in" "$HEAD"
done
[ "$ELAPSED" -ge 1500 ] && _pass "the fifth wrong secret waited (${ELAPSED} ms)" ||
  _fail "the fifth wrong secret did not wait" "${ELAPSED} ms"
(page --interface 127.0.0.3 "/?secret=wrongsecret6" >/dev/null) &
SLOW_SECRET=$!
sleep 0.5
expect_prompt "$BASE/css/style.css"
expect_prompt "$BASE/"
wait "$SLOW_SECRET"
expect_log_contains 'WARNING: a wrong one-time secret for the web interface from 127.0.0.3'
expect_log_lacks "wrongsecret"

# Every failure is in the log: the first of a run of them on a line of its
# own, the others in the address's summary lines. Sixteen in all: the used
# secret, three wrong logins, six wrong passwords, six wrong secrets.
summed() {
  sed -n 's/.*WARNING: \([0-9]*\) failed logins from 127\.0\.0\.[123] in the last [0-9]* s$/\1/p' "$LOG_FILE" |
    awk '{ s += $1 } END { print s + 0 }'
}
for ((i = 0; i < 50; i++)); do
  [ "$(summed)" -ge 13 ] && break
  sleep 0.1
done
FIRSTS=$(grep -c 'WARNING: \(failed web login of ".*" from\|a wrong one-time secret for the web interface from\) 127.0.0.[123]$' "$LOG_FILE")
SUMMED=$(summed)
[ "$FIRSTS" = 3 ] && [ "$SUMMED" = 13 ] && _pass "every failure logged: 3 at once, 13 in summary lines" ||
  _fail "failures logged: $FIRSTS at once, $SUMMED in summaries" "$(grep WARNING "$LOG_FILE")"

web_stop
expect_exit 0
for secret in "$ROOT_PASSWORD" daemon-pass "$WEB_SECRET" "${FIRST#sessionID=}" "${SECRET_SESSION#sessionID=}" \
  "${LOGGED_IN#sessionID=}" "$TOKEN"; do
  expect_log_lacks "$secret"
done

scenario_end

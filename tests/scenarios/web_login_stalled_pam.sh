#!/usr/bin/env bash
# A module of the system's PAM stack stops answering while the operator
# logs in to the web interface: the login is answered when the check's
# deadline has passed, saying the check did not answer in time, and the
# pages go on answering meanwhile; once the module answers again, the
# next login gets in. The operator's browser, which logged in before, gets
# in while a guesser's check hangs. A web-server child killed during a
# hanging check leaves neither the password helper nor the module's
# process behind, and a new one serves the pages. Real PAM through
# pam_wrapper; the check's deadline is shortened for the scenario.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish

ROOT_PASSWORD='root pass 4 web'
pam_accounts root "$ROOT_PASSWORD"
pam_stalling_module
pam_stalling_once_module

BASE=https://127.0.0.1:8447
export TARVO_WEB_TEST_TIMES=pam=2000
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE" --debug
web_wait_serving "$BASE"

# login COOKIE: the reply to root's right password (OUT), and the cookie.
login() {
  OUT=$(curl -sk --max-time 30 -b "$1" -c "$WORK/cookies" --data-urlencode "login=root" \
    --data-urlencode "password=$ROOT_PASSWORD" -d "login_locale=en_US" "$BASE/" 2>&1) ERR=""
}
curl -sk -c "$WORK/cookies" -o /dev/null "$BASE/"
COOKIE=$(sed -n 's/.*\tsessionID\t\([a-z]*\)$/sessionID=\1/p' "$WORK/cookies")

touch "$PAM_DIR/stall"
login "$COOKIE" &
LOGIN=$!
sleep 0.5
CODE=$(curl -sk --max-time 1 -o /dev/null -w '%{http_code}' "$BASE/css/style.css")
[ "$CODE" = 200 ] && _pass "the style sheet answers while the check hangs" || _fail "no style sheet" "$CODE"
wait "$LOGIN"
login "$COOKIE"
expect_output_contains "$(msg web_password_check_timeout)"
# The login page again, to type the password once more: no error page.
expect_output_contains 'name="password"'
expect_output_lacks "url=/summary.html"
expect_log_contains "WARNING: the password check of facility $PAM_SERVICE gave no answer within 2000 ms"
pgrep -f "sleep 617" >/dev/null && _fail "the stalled module's process is left" "$(pgrep -af "sleep 617")" ||
  _pass "the stalled module's process is gone"

rm "$PAM_DIR/stall"
login "$COOKIE"
expect_output_contains '<meta http-equiv="refresh" content="0; url=/summary.html"/>'

# The operator's browser keeps the cookie of its login; a guesser's check
# then hangs, and the operator's next login does not wait behind it.
PORT=8447
source "$SCENARIO_TOP/tests/scenarios/lib/login_attack.sh"
JAR=$WORK/operator-cookies
[ "$(login_from 127.0.0.1 "$ROOT_PASSWORD" "$BASE" "$JAR")" = in ] || _fail "the operator's first login"
touch "$PAM_DIR/stall-once"
login_from 127.0.0.5 "a guess" >/dev/null &
GUESS=$!
for _ in $(seq 100); do [ -e "$PAM_DIR/stall-once.taken" ] && break; sleep 0.05; done
WHO=$(login_from 127.0.0.1 "$ROOT_PASSWORD" "$BASE" "$JAR")
if [ "$WHO" = in ] && kill -0 "$GUESS" 2>/dev/null; then
  _pass "the operator got in while the guesser's check hung"
else
  _fail "the operator's login waited behind the guesser's check" "$WHO"
fi
rm -f "$PAM_DIR/stall-once.taken"
wait "$GUESS"

# The web-server child killed while a check hangs: the helper and the
# module's process go with it, and the installer starts a new child.
WEB_CHILD=$(sed -n 's/.*DEBUG: web server PID: \([0-9]*\).*/\1/p' "$LOG_FILE" | tail -1)
touch "$PAM_DIR/stall"
login "$COOKIE" &
LOGIN=$!
for _ in $(seq 100); do pgrep -f "sleep 617" >/dev/null && break; sleep 0.05; done
HELPERS=$(pgrep -P "$WEB_CHILD" -f tarvo-password-check | paste -sd' ')
[ -n "$HELPERS" ] || _fail "the web-server child has no password helpers"
kill -KILL "$WEB_CHILD"
wait "$LOGIN"
left() { pgrep -f "sleep 617"; for pid in $HELPERS; do [ -e "/proc/$pid" ] && echo "$pid"; done; }
for _ in $(seq 50); do [ -z "$(left)" ] && break; sleep 0.1; done
[ -z "$(left)" ] && _pass "nothing of the killed child's check is left" ||
  _fail "left of the killed child" "$(ps -o pid,ppid,args -p "$(left | paste -sd,)")"
rm "$PAM_DIR/stall"
web_wait_serving "$BASE" && _pass "a new web-server child serves" || _fail "no web-server child after the kill"
expect_log_contains "WARNING: the web server (PID $WEB_CHILD) ended (signal 9); starting a new one"
curl -sk -c "$WORK/cookies" -o /dev/null "$BASE/"
COOKIE=$(sed -n 's/.*\tsessionID\t\([a-z]*\)$/sessionID=\1/p' "$WORK/cookies")
login "$COOKIE"
expect_output_contains '<meta http-equiv="refresh" content="0; url=/summary.html"/>'

web_stop
expect_exit 0
expect_log_lacks "$ROOT_PASSWORD"
scenario_end

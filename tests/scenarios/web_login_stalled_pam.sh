#!/usr/bin/env bash
# A module of the system's PAM stack stops answering while the operator
# logs in to the web interface: the login is answered when the check's
# deadline has passed, saying the check did not answer in time, and the
# pages go on answering meanwhile; once the module answers again, the
# next login gets in. Real PAM through pam_wrapper; the check's deadline
# is shortened for the scenario.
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

web_stop
expect_exit 0
expect_log_lacks "$ROOT_PASSWORD"
scenario_end

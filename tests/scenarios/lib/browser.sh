# The operator's browser in the web scenarios: headless Chromium on the web
# interface at WEB_URL. Source it after scenario.sh.
#
#   web_ui_start --source "$SOURCE"
#   browse open "/?secret=$WEB_SECRET" -- text "Summary" -- shot summary
#
# Steps are those of browser.py; the session cookie carries over from one
# call to the next. Screenshots are kept under $TARVO_SCENARIO_LOGS/<name>/.

WEB_URL=http://127.0.0.1:8447
BROWSER=$SCENARIO_TOP/tests/scenarios/lib/browser.py
BROWSER_STATE=$WORK/browser
SHOTS_KEPT=${TARVO_SCENARIO_LOGS:-$(dirname "$TARVO_PROGRAM")/scenario-logs}/$SCENARIO_NAME-shots

# The installer as the web interface with its web-server child, over plain
# HTTP; waits until the pages answer. WEB_SECRET is the one-time login.
web_ui_start() {
  export WEB_SECRET=${WEB_SECRET:-$(tr -dc a-z </dev/urandom | head -c 20)}
  web_start "$@" || return 1
  local i
  for ((i = 0; i < 300; i++)); do
    curl -s -o /dev/null "$WEB_URL/css/style.css" && return 0
    sleep 0.1
  done
  _fail "the web interface did not answer on $WEB_URL" "$(cat "$ERR_FILE"; tail -20 "$LOG_FILE")"
  return 1
}

# One group of browser steps; a failing step fails the scenario.
browse() {
  local out rc
  out=$("$TARVO_PYTHON" "$BROWSER" "$BROWSER_STATE" "$WEB_URL" "$@" 2>&1)
  rc=$?
  [ -z "${SCENARIO_VERBOSE:-}" ] || printf '%s\n' "$out"
  BROWSED=$out
  mkdir -p "$SHOTS_KEPT"
  cp "$BROWSER_STATE"/shots/*.png "$SHOTS_KEPT"/ 2>/dev/null
  if [ "$rc" = 0 ]; then
    _pass "browser: $(grep -c '^ok:' <<<"$out") steps ($(grep '^ok: \(open\|submit\)' <<<"$out" | cut -d' ' -f2- | tr '\n' ';'))"
  else
    _fail "browser: $(grep -m1 '^FAIL' <<<"$out")" "$out"
  fi
  return "$rc"
}

# Logins and guessers against the web interface's login, for the attack
# scenario and its bench. Source it after scenario.sh, with BASE (the
# interface's address) and PORT set.

now_ms() { echo $(($(date +%s%N) / 1000000)); }
BAD_LOGIN=$(msg web_bad_login)
# How long one login may take before it counts as "other".
LOGIN_MAX_TIME=${LOGIN_MAX_TIME:-20}

# One login from an address: what came back (checked: the failed-login
# page; told N: "try again in N s"; in: the login). With a cookie jar, the
# browser shows the cookie an earlier login left, and keeps the cookies of
# a login that gets in (a new session, a new browser cookie).
# login_from ADDRESS PASSWORD [URL] [COOKIE-JAR]
login_from() {
  local reply jar=() known
  if [ -n "${4:-}" ]; then
    known=$(awk '$6 == "browserID" { print $6 "=" $7 }' "$4" 2>/dev/null)
    jar=(-c "$4.new")
    [ -n "$known" ] && jar+=(-b "$known")
  fi
  reply=$(curl -sk --max-time "$LOGIN_MAX_TIME" --interface "$1" "${jar[@]}" --data-urlencode "login=root" \
    --data-urlencode "password=$2" -d "login_locale=en_US" "${3:-$BASE}/" 2>&1)
  case "$reply" in
    *'url=/summary.html'*) [ -n "${4:-}" ] && mv "$4.new" "$4"; echo in ;;
    *'id="try_again"'*) echo "told $(printf '%s' "$reply" | sed -n 's/.*try again in \([0-9]*\) s.*/\1/p' | head -1)" ;;
    *"$BAD_LOGIN"*) echo checked ;;
    *) echo "other: ${reply:0:200}" ;;
  esac
}

# Senders of wrong passwords (lib/login_flood.py; its options follow).
guessers() {
  "$TARVO_PYTHON" "$SCENARIO_TOP/tests/scenarios/lib/login_flood.py" --port "$PORT" --checked-text "$BAD_LOGIN" "$@"
}

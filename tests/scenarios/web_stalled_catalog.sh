#!/usr/bin/env bash
# The web interface comes up while the update server is slow to send the
# catalog: the operator's login with the one-time secret waits for the
# installer, but the style sheet, the images and the login page answer at
# once meanwhile, and once the catalog has come the login goes through to
# the page the installer is on.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish

# The update server holds the catalog's entry file while
# /var/tmp/hold-catalog exists.
stalling_server_start
SOURCE=$HTTP_SOURCE

WEB_URL=http://127.0.0.1:8447
export WEB_SECRET=stalledcatalogsecret
rm -f /var/tmp/held-catalog
touch /var/tmp/hold-catalog
run_installer_async --web-interface --disable-browser --without-ssl --source "$SOURCE" --debug
for ((i = 0; i < 300; i++)); do
  curl -s --max-time 2 -o /dev/null "$WEB_URL/css/style.css" && break
  sleep 0.1
done
run_reaches /var/tmp/held-catalog 60 "the installer did not ask for the catalog"

# The login with the secret asks the installer for its page: it waits.
curl -s --max-time 60 -D "$WORK/login.head" -o /dev/null "$WEB_URL/?secret=$WEB_SECRET" &
LOGIN_PID=$!
sleep 1

# Status and seconds of one request that must not wait for the installer.
quick() {
  local got
  got=$(curl -s --max-time 10 -o "$WORK/quick.body" -w '%{http_code} %{time_total}' "$WEB_URL$1")
  if [ "${got%% *}" = 200 ] && awk -v t="${got#* }" 'BEGIN { exit !(t < 1.0) }'; then
    _pass "$1 answers at once while the installer waits for the catalog ($got)"
  else
    _fail "$1 while the installer waits for the catalog: $got (status, seconds)"
  fi
}
quick /css/style.css
quick /images/expand.gif
quick /
if grep -q 'name="password"' "$WORK/quick.body"; then
  _pass "the login page is shown"
else
  _fail "no login page" "$(head -c 600 "$WORK/quick.body")"
fi
quick /summary.html
if kill -0 "$LOGIN_PID" 2>/dev/null; then
  _pass "the login with the secret is still waiting for the installer"
else
  _fail "the login with the secret did not wait for the installer" "$(cat "$WORK/login.head")"
fi

# The catalog comes: the login goes through to the installer's page.
rm -f /var/tmp/hold-catalog
wait "$LOGIN_PID"
head=$(tr -d '\r' <"$WORK/login.head")
if _contains "$head" "303 See Other" && _contains "$head" "Location: /summary.html" &&
  _contains "$head" "Set-Cookie: sessionID="; then
  _pass "the secret logs in once the installer has the catalog"
else
  _fail "the login after the catalog came" "$head"
fi
cookie=$(sed -n 's/^Set-Cookie: \(sessionID=[a-z]*\).*/\1/p' <<<"$head" | head -1)
page=$(curl -s --max-time 30 -H "Cookie: $cookie" "$WEB_URL/summary.html")
if _contains "$page" "Tarvo"; then
  _pass "the summary offers the product from the catalog"
else
  _fail "the summary after the login" "$(head -c 800 <<<"$page")"
fi

web_stop
expect_exit 0
kill "$STALL_PID" 2>/dev/null
rm -f /var/tmp/held-catalog
scenario_end

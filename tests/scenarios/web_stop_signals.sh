#!/usr/bin/env bash
# The web interface is stopped outside a running installation: a service
# stop (SIGTERM) while it reads the installed packages at start, a Ctrl-C
# (SIGINT) while it waits for a stalled update server at start, while it
# waits for the browser, and at its terminal (to its web-server child too),
# a SIGTERM while a cancelled installation rolls back, and two SIGTERMs
# when that rollback hangs. Each time the program ends within seconds,
# nothing of it is left running or listening, the lock is free and the
# next web interface starts.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1 postinst='touch /var/tmp/postinst-started; sleep 60; touch /var/tmp/postinst-finished'
component base tarvo-core description="Core"
# The rollback of a failed package installation; it hangs while
# /var/tmp/hang-rollback exists.
build_xml "<bootstrapper>$(action pkgs 1 'touch /var/tmp/rollback-started; if [ -e /var/tmp/hang-rollback ]; then sleep 60; else sleep 3; fi; touch /var/tmp/rollback-finished' 'stage="rollback"')</bootstrapper>"
release_end
catalog_publish

# dpkg-query waits while /var/tmp/hold-query exists; /var/tmp/held-query
# tells that it got there.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/dpkg-query" <<'EOF'
#!/bin/sh
if [ -e /var/tmp/hold-query ]; then
  touch /var/tmp/held-query
  while [ -e /var/tmp/hold-query ]; do sleep 0.1; done
fi
exec /usr/bin/dpkg-query "$@"
EOF
chmod 755 "$WORK/bin/dpkg-query"
export PATH="$WORK/bin:$PATH"

# The update server over HTTP: its catalog's entry file stalls while
# /var/tmp/hold-catalog exists.
stalling_server_start

# The processes the program started (its web-server child), alive or not.
CHILDREN=""
note_children() { CHILDREN=$(pgrep -P "$INSTALLER_PID" | paste -sd' '); }
leftovers() { pgrep -f 'apt-get|dpkg |sleep 60|sleep 3' | grep -vx "$$" || true; }

# What every stop must leave: WHAT names the moment; CHECKS (optional) run
# after the stop, before the next web interface starts.
# expect_stopped WHAT [CHECKS]
expect_stopped() {
  local what=$1 pid
  if installer_ends_within 10; then
    _pass "$what: the web interface ended within 10 s"
  else
    _fail "$what: the web interface lives on 10 s after the signal" "$(tail -20 "$LOG_FILE")"
    kill -KILL "$INSTALLER_PID"
  fi
  installer_wait
  expect_exit 1
  expect_log_contains "$(msg user_canceled)"
  for pid in $CHILDREN; do
    if [ -e "/proc/$pid" ]; then
      _fail "$what: its child $pid is left ($(awk '{ print $3 }' "/proc/$pid/stat"))"
    else
      _pass "$what: its child $pid is gone"
    fi
  done
  for _ in $(seq 30); do [ -z "$(leftovers)" ] && break; sleep 0.1; done
  if [ -z "$(leftovers)" ]; then
    _pass "$what: nothing it started is alive"
  else
    _fail "$what: processes it started live on" "$(ps -o pid,pgid,args -p "$(leftovers | paste -sd,)")"
  fi
  if web_port_listened; then _fail "$what: something still listens on 8447"; else _pass "$what: nothing listens on 8447"; fi
  expect_no_file "$WEB_SOCKET"
  expect_no_file "$APT_LIST"
  expect_lock_released
  # What the stopped run left of its own (checked by the caller) goes
  # first: the next start would finish a package dpkg left half done.
  [ -z "${2:-}" ] || eval "$2"
  web_start --source "$SOURCE"
  web_command ping
  expect_xml . status=ok
  web_stop
  expect_exit 0
}

start_and_cancel() {
  : >"$LOG_FILE"
  rm -f /var/tmp/postinst-* /var/tmp/rollback-*
  dpkg --purge --force-all tarvo-core >/dev/null 2>&1
  web_start --source "$SOURCE" || return 1
  note_children
  web_command product_selection "" \
    '<products><product id="tarvo" release_id="TARVO_18" installation_type="Full"/></products>'
  expect_xml . status=ok
  run_reaches /var/tmp/postinst-started 120 "the installation never reached the post-installation step"
  # The operator cancels; the answer comes once the job has stopped.
  "$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" request '<request><command value="cancel"/></request>' \
    >"$WORK/cancel.out" 2>&1 &
  run_reaches /var/tmp/rollback-started 30 "the cancelled installation never rolled back"
}

echo "== SIGTERM while the first pass reads the installed packages"
touch /var/tmp/hold-query
run_installer_async --web-interface --disable-browser --without-ssl --source "$SOURCE"
if run_reaches /var/tmp/held-query 60 "the first pass never ran dpkg-query"; then
  note_children
  kill -TERM "$INSTALLER_PID"
  rm -f /var/tmp/hold-query
  expect_stopped "first pass"
else
  rm -f /var/tmp/hold-query
  kill -KILL "$INSTALLER_PID"
  installer_wait
fi

echo "== SIGINT while the first pass waits for a stalled update server"
: >"$LOG_FILE"
touch /var/tmp/hold-catalog
run_installer_async --web-interface --disable-browser --without-ssl --source "$HTTP_SOURCE"
if run_reaches /var/tmp/held-catalog 60 "the first pass never asked the update server"; then
  note_children
  kill -INT "$INSTALLER_PID"
  expect_stopped "stalled catalog"
else
  kill -KILL "$INSTALLER_PID"
  installer_wait
fi
rm -f /var/tmp/hold-catalog

echo "== SIGINT while it waits for a request"
: >"$LOG_FILE"
web_start --source "$SOURCE"
note_children
sleep 1
kill -INT "$INSTALLER_PID"
expect_stopped "idle"

# A Ctrl-C at the terminal reaches the whole foreground group: the
# web-server child dies at once and must not stay behind as a zombie.
echo "== Ctrl-C at its terminal while it waits for a request"
: >"$LOG_FILE"
web_start --source "$SOURCE"
note_children
sleep 1
kill -INT "$INSTALLER_PID" $CHILDREN
expect_stopped "Ctrl-C"

echo "== SIGTERM while a cancelled installation rolls back"
start_and_cancel
kill -TERM "$INSTALLER_PID"
expect_stopped "rollback" 'expect_file /var/tmp/rollback-finished; expect_no_file /var/tmp/postinst-finished
  dpkg --purge --force-all tarvo-core >/dev/null 2>&1'

echo "== a second SIGTERM while the rollback hangs"
touch /var/tmp/hang-rollback
start_and_cancel
kill -TERM "$INSTALLER_PID"
sleep 2
if kill -0 "$INSTALLER_PID" 2>/dev/null; then
  _pass "the first signal waits for the rollback"
else
  _fail "the program ended before its rollback did"
fi
kill -TERM "$INSTALLER_PID"
installer_ends_within 5 && _pass "the second signal ended it within 5 s" || _fail "the second signal did not hurry the rollback"
expect_stopped "hanging rollback" 'dpkg --purge --force-all tarvo-core >/dev/null 2>&1'
rm -f /var/tmp/hang-rollback

scenario_end

#!/usr/bin/env bash
# The web interface is stopped while an installation runs: a service stop
# (SIGTERM) while apt-get works ends the program within seconds, the job's
# children with it, the installation rolled back and the lock released; a
# kill (-9) takes the web-server child along. Each time the next web
# interface starts on the same port.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
# The package's post-installation step waits while /var/tmp/hold-postinst
# exists.
deb tarvo-core 18.0-1 postinst='touch /var/tmp/postinst-started; while [ -e /var/tmp/hold-postinst ]; do sleep 0.1; done; touch /var/tmp/postinst-finished'
component base tarvo-core description="Core"
release_end
catalog_publish

start_installation() {
  rm -f /var/tmp/postinst-started /var/tmp/postinst-finished
  touch /var/tmp/hold-postinst
  web_start --source "$SOURCE" || return 1
  web_command product_selection "" \
    '<products><product id="tarvo" release_id="TARVO_18" installation_type="Full"/></products>'
  expect_xml . status=ok
  run_reaches /var/tmp/postinst-started 120 "the installation never reached the package's post-installation step" &&
    _pass "apt-get runs the package's post-installation step"
}

start_installation
kill -TERM "$INSTALLER_PID"
if installer_ends_within 10; then
  _pass "the web interface ended within 10 s of SIGTERM"
else
  _fail "the web interface lives on 10 s after SIGTERM" "$(tail -30 "$LOG_FILE")"
  kill -KILL "$INSTALLER_PID"
fi
installer_wait
expect_exit 1
expect_no_file /var/tmp/postinst-finished
if pgrep -f 'apt-get|dpkg |tarvo-core.postinst' >/dev/null; then
  _fail "processes of the job live on" "$(pgrep -af 'apt-get|dpkg |tarvo-core.postinst')"
else
  _pass "nothing the job started is alive"
fi
if web_port_listened; then _fail "something still listens on 8447"; else _pass "nothing listens on 8447"; fi
expect_no_file "$WEB_SOCKET"
expect_no_file "$APT_LIST"
expect_lock_released

# Killed outright: the web-server child goes too, and the next web
# interface starts. It first has dpkg finish the package the kill left half
# configured; its post-installation step no longer waits.
dpkg --purge --force-all tarvo-core >/dev/null 2>&1
start_installation
kill -KILL "$INSTALLER_PID"
installer_wait
for _ in $(seq 50); do web_port_listened || break; sleep 0.1; done
if web_port_listened; then _fail "the killed web interface's child still listens on 8447"; else _pass "the killed web interface's child is gone"; fi
rm -f /var/tmp/hold-postinst
web_start --source "$SOURCE"
web_command ping
expect_xml . status=ok
web_stop
expect_exit 0
expect_lock_released

scenario_end

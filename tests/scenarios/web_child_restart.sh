#!/usr/bin/env bash
# The web-server child is killed while a web installation is held at
# tarvo-core's configuration, and so is every child started after it: the
# installation goes on and finishes (every package configured), the
# interface then ends with the installation's exit code and says once why
# it ended, with no word of packages not installed. Without an
# installation, a child killed and its replacement killed at once end the
# interface with exit 1 and the same one message. Children that keep
# ending soon after their start wait a growing pause before the next.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

held_product

# The web-server children the log has named since the run started.
web_children() {
  log_since | sed -n 's/.*DEBUG: web server PID: \([0-9]*\).*/\1/p'
}
log_mark() { LOG_START=$(cat "$LOG_FILE" 2>/dev/null | wc -l); }
log_since() { tail -n "+$((LOG_START + 1))" "$LOG_FILE" 2>/dev/null; }

# Kills the web-server child that serves now and every one started after
# it, at once, until /var/tmp/stop-killing exists; counts them in
# /var/tmp/children-killed.
kill_every_child() {
  local killed=" " pid
  : >/var/tmp/children-killed
  while [ ! -e /var/tmp/stop-killing ] && kill -0 "$INSTALLER_PID" 2>/dev/null; do
    for pid in $(web_children); do
      [[ $killed == *" $pid "* ]] && continue
      kill -KILL "$pid" 2>/dev/null
      killed+="$pid "
      echo "$pid" >>/var/tmp/children-killed
    done
    sleep 0.05
  done
}

# The interface ends within $1 seconds (what it lives on $2 otherwise), and
# the killing stops.
interface_ends() {
  if installer_ends_within "$1"; then
    _pass "the interface ended $2"
  else
    _fail "the interface lives on $2" "$(run_state)"
    kill -KILL "$INSTALLER_PID"
  fi
  touch /var/tmp/stop-killing
  wait "$KILLER"
  installer_wait
}

# The message the interface ended with, and how often the console has it.
ENDED=$(msg web_server_restart_failed | sed 's/%s.*//')
told() { printf '%s\n%s\n' "$OUT" "$ERR" | grep -cF "$ENDED"; }

echo "== the children killed while the installation is held at configure"
reset_system
rm -f /var/tmp/stop-killing
touch /var/tmp/hold-configure
log_mark
web_start --source "$SOURCE" --debug
web_install "held"
run_reaches /var/tmp/held-configure 120 "the web installation never reached the configuration"
kill_every_child &
KILLER=$!
# The serving child and its replacement, then the installation goes on.
for _ in $(seq 200); do [ "$(wc -l </var/tmp/children-killed)" -ge 2 ] && break; sleep 0.1; done
for _ in $(seq 50); do log_since | grep -q "the installation goes on" && break; sleep 0.1; done
wait_for_file /var/tmp/held-configure 1 && kill -0 "$INSTALLER_PID" 2>/dev/null &&
  _pass "the installer lives on while no child serves" || _fail "the installer ended with its children" "$(run_state)"
rm -f /var/tmp/hold-configure
interface_ends 60 "after the installation"
expect_exit 0
expect_installation_finished "killed children"
[ "$(told)" = 1 ] && _pass "told once why the interface ended" || _fail "told $(told) times why it ended" "$OUT$ERR"
expect_output_lacks "$(msg error_sys_stable)"
expect_log_contains "; the installation goes on, the next start in "
expect_no_leftovers "killed children"

echo "== a child killed and its replacement at once, no installation"
rm -f /var/tmp/stop-killing
log_mark
web_start --source "$SOURCE" --debug
kill_every_child &
KILLER=$!
interface_ends 30 "without a child"
expect_exit 1
[ "$(wc -l </var/tmp/children-killed)" = 2 ] && _pass "one restart was tried" ||
  _fail "children started: $(wc -l </var/tmp/children-killed)"
[ "$(told)" = 1 ] && _pass "told once why the interface ended" || _fail "told $(told) times why it ended" "$OUT$ERR"
expect_output_lacks "$(msg error_sys_stable)"
expect_output_lacks "$(msg error_sys_unsure | head -1)"
expect_no_leftovers "no installation"
expect_lock_released

echo "== children that end soon after their start, no installation"
log_mark
web_start --source "$SOURCE" --debug
# Each child killed 2.5 s after it was forked, past its start check.
for round in 1 2; do
  for _ in $(seq 100); do [ "$(web_children | wc -l)" -ge "$round" ] && break; sleep 0.1; done
  sleep 2.5
  kill -KILL "$(web_children | sed -n "${round}p")"
done
for _ in $(seq 150); do log_since | grep -q "starting a new one in 4 s" && break; sleep 0.1; done
for pause in 2 4; do
  log_since | grep -q "ended (signal 9); starting a new one in $pause s" && _pass "the next start waited $pause s" ||
    _fail "no start waited $pause s" "$(log_since | grep -F 'web server')"
done
web_wait_serving http://127.0.0.1:8447 && _pass "a child serves again" || _fail "no child serves" "$(run_state)"
web_stop
expect_exit 0

rm -f /var/tmp/stop-killing /var/tmp/children-killed
scenario_end

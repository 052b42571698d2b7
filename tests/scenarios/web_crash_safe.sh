#!/usr/bin/env bash
# An operator installs a product through the web interface, a mail server
# with an administrator password, and the installation is cut short: the
# program is killed (-9) or the service is stopped (-TERM) while dpkg
# configures the core package or a post action holds the run. A stopped
# web interface ends within 10 s and leaves nothing listening on its port;
# a killed one leaves no web-server child behind. Then the operator runs
# the installer again, the command line, a second web interface or the
# wizard, and that run finishes the installation (the web interface does
# not answer that there is nothing to do): exit 0, every package installed
# and configured, every post action run once with the password in the
# parameters file, the patch once, and no parameters file, note of an
# unfinished run or temporary file left; the status says the last run
# finished.
#
# SCENARIO_CASES="phase:SIGNAL:next ..." picks other cases (phase is prep,
# unpack, configure, post or patch; next is cli, web or wizard, the front
# end of the run after the cut); "all" runs every phase with both
# signals, each finished by each front end.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

CASES=$(held_run_cases "configure:KILL:web configure:TERM:cli post:KILL:cli post:KILL:wizard post:TERM:web")

held_product


for case in $CASES; do
  IFS=: read -r phase sig next <<<"$case"
  label="$phase/$sig/$next"
  echo "== web installation cut at $phase by SIG$sig, finished by the ${next/cli/command line}"
  reset_system
  touch "/var/tmp/hold-$phase"
  if ! web_start --source "$SOURCE"; then
    kill -KILL "$INSTALLER_PID" 2>/dev/null
    installer_wait
    continue
  fi
  web_install "$label"
  if ! run_reaches "/var/tmp/held-$phase" 120 "$label: the web installation never reached the phase"; then
    kill -KILL "$INSTALLER_PID" 2>/dev/null
    installer_wait
    continue
  fi
  kill "-$sig" "$INSTALLER_PID"
  if [ "$sig" = KILL ]; then
    installer_wait
    expect_exit 137
  elif installer_ends_within 10; then
    _pass "$label: the web interface ended within 10 s"
    installer_wait
    expect_exit 1
  else
    _fail "$label: the web interface lives on 10 s after SIGTERM" "$(tail -30 "$LOG_FILE")"
    kill -KILL "$INSTALLER_PID"
    installer_wait
  fi
  for _ in $(seq 50); do web_port_listened || break; sleep 0.1; done
  if web_port_listened; then _fail "$label: something still listens on 8447"; else _pass "$label: nothing listens on 8447"; fi
  expect_no_leftovers "$label"
  if [ "$sig" = KILL ]; then
    expect_status_unfinished "$label"
  else
    expect_no_file "$WEB_SOCKET"
    expect_no_file "$APT_LIST"
    expect_lock_released
  fi

  rm -f "/var/tmp/hold-$phase"
  finish_cut_run "$next" "$label"
done

scenario_end

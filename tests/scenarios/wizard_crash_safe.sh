#!/usr/bin/env bash
# An operator installs a product in the text wizard, a mail server with an
# administrator password, and the installation is cut short: the session
# is killed (-9) or the terminal's shell sends a stop (-TERM) while a prep
# action, the core package's unpacking or configuring, or a post action
# holds the run. Then the operator runs the installer again, the command
# line, the wizard once more or the web interface, and that run finishes
# the installation: exit 0, every package installed and configured, every
# post action run once with the password in the parameters file, the
# patch once, and no parameters file, note of an unfinished run or
# temporary file left; the status says the last run finished.
#
# By default every phase is cut once, each signal cuts three or more, the
# wizard finishes a run cut while dpkg configured and one cut in the post
# actions, the web interface one cut in the prep actions.
# SCENARIO_CASES="phase:SIGNAL:next ..." picks others (next is cli, wizard
# or web, the front end of the run after the cut); "all" runs every phase
# with both signals, each finished by each front end.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

CASES=$(held_run_cases "prep:KILL:cli prep:TERM:web unpack:TERM:cli configure:KILL:wizard configure:TERM:cli post:KILL:cli post:TERM:wizard")

held_product

for case in $CASES; do
  IFS=: read -r phase sig next <<<"$case"
  label="$phase/$sig/$next"
  echo "== wizard cut at $phase by SIG$sig, finished by the ${next/cli/command line}"
  reset_system
  touch "/var/tmp/hold-$phase"
  wizard_install
  if ! wait_for_file "/var/tmp/held-$phase" 120; then
    _fail "$label: the wizard's run never reached the phase" "$(console_new | tail -30)"
    kill -KILL "$(wizard_pid)" 2>/dev/null
    console_end
    continue
  fi
  kill "-$sig" "$(wizard_pid)"
  console_end
  if [ "$sig" = KILL ]; then
    expect_exit 137
  else
    expect_exit 1
    expect_output_contains "$(msg user_canceled)"
  fi
  expect_no_leftovers "$label"
  if [ "$sig" = KILL ]; then
    expect_status_unfinished "$label"
  else
    # An orderly stop puts the package manager's configuration back.
    expect_no_file "$APT_LIST"
    expect_lock_released
  fi

  rm -f "/var/tmp/hold-$phase"
  finish_cut_run "$next" "$label"
done

scenario_end

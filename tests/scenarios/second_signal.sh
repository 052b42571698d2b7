#!/usr/bin/env bash
# A service stop (-TERM) or a Ctrl-C cuts the installation short while dpkg
# configures the core package, and the product's rollback of the package
# step begins and does not end. The operator stops the program a second
# time: the rollback is stopped with everything it started, the run ends
# with exit code 1 and "Interrupted by user", the lock is free, and the
# note of the unfinished run stays, so the next run finishes the
# installation. Once from the command line, once from the wizard.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

HELD_EXTRA_ACTIONS=$(action pkgs 1 "$(holdpoint rollback); echo rolled-back >>/var/tmp/actions" 'stage="rollback"')
held_product

# Stops the run of FRONT (cli or wizard) with SIG.
stop_run() {
  if [ "$1" = cli ]; then
    kill "-$2" "$INSTALLER_PID"
  elif [ "$2" = INT ]; then
    console_key C-c
  else
    kill "-$2" "$(wizard_pid)"
  fi
}

for case in cli:TERM wizard:INT; do
  IFS=: read -r front sig <<<"$case"
  label="$front/$sig"
  echo "== the $front run stopped twice by SIG$sig during its rollback"
  reset_system
  touch /var/tmp/hold-configure /var/tmp/hold-rollback
  if [ "$front" = cli ]; then
    run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest \
      --install-component mail --set-option "mail_admin_password=$MAIL_PASSWORD"
  else
    wizard_install
  fi
  if [ "$front" = cli ]; then
    run_reaches /var/tmp/held-configure 120 "$label: the run never reached the configuring"
  elif ! wait_for_file /var/tmp/held-configure 120; then
    _fail "$label: the run never reached the configuring" "$(console_new | tail -30)"
  fi
  if [ ! -e /var/tmp/held-configure ]; then
    [ "$front" = cli ] && kill -KILL "$INSTALLER_PID" && installer_wait
    [ "$front" = wizard ] && kill -KILL "$(wizard_pid)" && console_end
    continue
  fi
  stop_run "$front" "$sig"
  if [ "$front" = cli ]; then
    run_reaches /var/tmp/held-rollback 60 "$label: the rollback never started" && _pass "$label: the rollback runs"
  elif wait_for_file /var/tmp/held-rollback 60; then
    _pass "$label: the rollback runs"
  else
    _fail "$label: the rollback never started" "$(console_new | tail -30)"
  fi
  stop_run "$front" "$sig"
  if [ "$front" = cli ]; then
    if installer_ends_within 20; then
      _pass "$label: the second signal ends the run"
    else
      _fail "$label: the run lives on after the second signal"
      kill -KILL "$INSTALLER_PID"
    fi
    installer_wait
  else
    console_end
  fi
  expect_exit 1
  expect_output_contains "$(msg user_canceled)"
  expect_no_leftovers "$label"
  expect_lock_released
  if [ -s "$RUN_RECORD" ]; then
    _pass "$label: the note of the unfinished run stays"
  else
    _fail "$label: the note of the unfinished run is gone"
  fi
  if grep -qs rolled-back /var/tmp/actions; then
    _fail "$label: the rollback went on to its end"
  fi

  rm -f /var/tmp/hold-configure /var/tmp/hold-rollback
  expect_command_line_finishes "$label"
done

scenario_end

#!/usr/bin/env bash
# An operator installs a product through the web interface, a mail server
# with an administrator password, and the installation is cut short: the
# program is killed (-9) or the service is stopped (-TERM) while dpkg
# configures the core package or a post action holds the run. A stopped
# web interface ends within 10 s and leaves nothing listening on its port;
# a killed one leaves no web-server child behind. Then the operator runs
# the installer again, the command line or a second web interface, and
# that run finishes the installation (the web interface does not answer
# that there is nothing to do): exit 0, every package installed and
# configured, every post action run once with the password in the
# parameters file, the patch once, and no parameters file, note of an
# unfinished run or temporary file left; the status says the last run
# finished.
#
# SCENARIO_CASES="phase:SIGNAL:next ..." picks other cases (next is cli or
# web, the front end of the run after the cut).
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

CASES=${SCENARIO_CASES:-configure:KILL:web configure:TERM:cli post:KILL:cli post:TERM:web}

held_product

# Whether anything listens on the web interface's port (8447).
port_listened() { awk '$2 ~ /:20FF$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6; }
# Waits at most SECONDS for the program to end; false when it lives on.
ends_within() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$INSTALLER_PID" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# The operator's pages, from the product choice to the start of the
# installation: the core and the mail server, the password. A product not
# installed yet is chosen with the custom type; one that shows as
# installed leads to the page that updates its components. Pages the back
# end leaves out are passed by.
web_install() {
  local label=$1 page i
  web_command get_releases_list
  if _contains "$OUT" 'current_version="18.0'; then
    web_command get_components_for_update
  else
    web_command product_selection "" \
      '<products><product id="tarvo" release_id="TARVO_18" installation_type="Custom"/></products>'
  fi
  expect_xml . status=ok
  local select='<products><product id="tarvo"><components><component id="base" state="install"/><component id="mail" state="install"/></components></product></products>'
  web_command component_selection "" "$select"
  # What the selection pulls in is shown once; the same selection again
  # confirms it.
  _contains "$OUT" 'status="warning"' && web_command component_selection "" "$select"
  if _contains "$OUT" "$(msg components_allready_installed | head -1)"; then
    _fail "$label: the web interface says there is nothing to do" "$OUT"
    return 1
  fi
  expect_xml . status=ok
  for ((i = 0; i < 10; i++)); do
    web_command get_current_page
    page=$(printf '%s' "$OUT" | sed -n 's/.*<page id="\([a-z_]*\)".*/\1/p')
    case "$page" in
      examine) web_command set_pre_examine "" '<examine ignore="true"/>' ;;
      params)
        web_command set_component_params "" \
          "<products><product id=\"tarvo\"><settings><setting id=\"mail_admin_password\" value=\"$MAIL_PASSWORD\"/></settings></product></products>"
        expect_xml . status=ok
        ;;
      installation)
        _pass "$label: the installation started"
        return 0
        ;;
      *)
        _fail "$label: the web interface shows page '$page'" "$OUT"
        return 1
        ;;
    esac
  done
  _fail "$label: the installation never started" "$OUT"
  return 1
}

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
  if ! wait_for_file "/var/tmp/held-$phase" 120; then
    _fail "$label: the web installation never reached the phase" "$(tail -30 "$LOG_FILE")"
    kill -KILL "$INSTALLER_PID" 2>/dev/null
    installer_wait
    continue
  fi
  kill "-$sig" "$INSTALLER_PID"
  if [ "$sig" = KILL ]; then
    installer_wait
    expect_exit 137
  elif ends_within 10; then
    _pass "$label: the web interface ended within 10 s"
    installer_wait
    expect_exit 1
  else
    _fail "$label: the web interface lives on 10 s after SIGTERM" "$(tail -30 "$LOG_FILE")"
    kill -KILL "$INSTALLER_PID"
    installer_wait
  fi
  for _ in $(seq 50); do port_listened || break; sleep 0.1; done
  if port_listened; then _fail "$label: something still listens on 8447"; else _pass "$label: nothing listens on 8447"; fi
  expect_no_leftovers "$label"
  if [ "$sig" = KILL ]; then
    expect_status_unfinished "$label"
  else
    expect_no_file "$WEB_SOCKET"
    expect_no_file "$APT_LIST"
    expect_lock_released
  fi

  rm -f "/var/tmp/hold-$phase"
  if [ "$next" = web ]; then
    # The operator takes the same way through the pages.
    log_start=$(wc -l <"$LOG_FILE")
    if web_start --source "$SOURCE"; then
      if web_install "$label"; then
        web_wait_finished 120
        expect_xml "products/product/progress" status=completed
      fi
      web_stop
      expect_exit 0
    else
      kill -KILL "$INSTALLER_PID" 2>/dev/null
      installer_wait
    fi
    resumed=$(resumed_text)
    if tail -n +"$((log_start + 1))" "$LOG_FILE" | grep -qF -- "$resumed"; then
      _pass "$label: the web interface says it finishes the cut run"
    else
      _fail "$label: the web interface does not say it finishes the cut run" \
        "$(tail -n +"$((log_start + 1))" "$LOG_FILE" | grep -v DEBUG | tail -20)"
    fi
    expect_installation_finished "$label"
  else
    expect_command_line_finishes "$label"
  fi
done

scenario_end

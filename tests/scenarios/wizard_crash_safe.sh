#!/usr/bin/env bash
# An operator installs a product in the text wizard, a mail server with an
# administrator password, and the installation is cut short: the session
# is killed (-9) or the terminal's shell sends a stop (-TERM) while a prep
# action, the core package's unpacking or configuring, or a post action
# holds the run. Then the operator runs the installer again, the command
# line or the wizard once more, and that run finishes the installation:
# exit 0, every package installed and configured, every post action run
# once with the password in the parameters file, the patch once, and no
# parameters file, note of an unfinished run or temporary file left; the
# status says the last run finished.
#
# By default every phase is cut once, each signal cuts three, and the
# wizard finishes a run cut while dpkg configured and one cut in the post
# actions. SCENARIO_CASES="phase:SIGNAL:next ..." picks others (next is
# cli or wizard, the front end of the run after the cut); "all" runs every
# phase with both signals, each finished by both front ends.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/console.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

CASES=${SCENARIO_CASES:-prep:KILL:cli unpack:TERM:cli configure:KILL:wizard configure:TERM:cli post:KILL:cli post:TERM:wizard}
if [ "$CASES" = all ]; then
  CASES=""
  for phase in prep unpack configure post patch; do
    for sig in KILL TERM; do CASES+=" $phase:$sig:cli $phase:$sig:wizard"; done
  done
fi

held_product

# The wizard's program, the child of the terminal's shell.
wizard_pid() {
  local shell
  shell=$(_console list-panes -t wizard -F '#{pane_pid}' 2>/dev/null) || return 1
  pgrep -P "$shell" | head -1
}

# The operator's way through the wizard, page by page, up to the start of
# the installation: the local medium, the release, the full installation,
# the password typed twice, the package list. Pages the wizard leaves out
# are passed by; the session ends when the program ends or nothing it
# knows shows up for CONSOLE_WAIT seconds. Each step is the text that
# shows the page and the line typed in answer.
wizard_install() {
  console_start --no-clear
  local steps=(
    "$(msg hello_page_hdr)" N
    "$(msg source_page_hdr)" S
    "(1) Local medium" 1
    "$(msg source_enter_path)" "$SERVER"
    "$(msg source_product_source)$(msg source_from_local)" N
    "1. [ ] Tarvo" 1
    "2. (*) Tarvo 18.0" N
    "$(msg ask_customer_feedback | head -1)" ""
    "$(msg insttypes_page_body)" N
    "$(msg components_page_hdr1)Tarvo" N
    "$(msg options_page_hdr)" N
    "Administrator password" "$MAIL_PASSWORD"
    "$(msg retype_password)" "$MAIL_PASSWORD"
    "$(msgf options_page_body5 'Mail server' | sed -n 2p)" N
    "$(msg packages_page_hdr)" N
  )
  local next=0 i k screen
  for ((i = 0; i < CONSOLE_WAIT * 10; i++)); do
    [ -e "$CONSOLE_RC" ] && return 0
    screen=$(console_new)
    for ((k = next; k < ${#steps[@]}; k += 2)); do
      if _contains "$screen" "${steps[k]}"; then
        _pass "screen shows: ${steps[k]:0:60}"
        console_type "${steps[k + 1]}"
        next=$((k + 2))
        i=0
        break
      fi
    done
    [ "$next" -ge "${#steps[@]}" ] && return 0
    sleep 0.1
  done
  _fail "the wizard went off the operator's way" "$(console_new | tail -40)"
  return 1
}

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
  if [ "$next" = wizard ]; then
    # Whatever the earlier session got to, the operator takes the same way.
    wizard_install
    console_end
    expect_exit 0
    expect_output_contains "$(msg install_ok)"
    expect_output_contains "$(resumed_text)"
    expect_output_lacks "$(msg components_allready_installed | head -1)"
    expect_output_lacks "$MAIL_PASSWORD"
    expect_installation_finished "$label"
  else
    expect_command_line_finishes "$label"
  fi
done

scenario_end

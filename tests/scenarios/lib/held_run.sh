# A product whose installation can be held at a phase, for the scenarios
# that cut a front end's run short and let the next run finish it, and the
# operator's way through each front end. Source it after scenario.sh, then
# call held_product.
#
#   touch /var/tmp/hold-configure     the next run stops in tarvo-core's
#                                     postinst; /var/tmp/held-configure
#                                     appears when it got there
#   rm /var/tmp/hold-configure        lets it go on
#
# Phases: prep (a prep action), unpack (tarvo-core's preinst), configure
# (its postinst), post (the second post action), patch (the patch's
# command); HELD_EXTRA_ACTIONS, set before held_product, adds actions. The mail component has a password setting that the product
# reads from its parameters file; each post action writes down whether the
# file held it while the action ran.

source "$SCENARIO_TOP/tests/scenarios/lib/console.sh"

RUN_RECORD=/var/quintarel/installer-run
PARAMS=/etc/tarvo-install.params
MAIL_PASSWORD=Hq4-secret

hold_install

# The cases a cut-run scenario runs, "phase:SIGNAL:next" each, next being
# the front end that finishes the run: SCENARIO_CASES, else DEFAULT; "all"
# is every phase with every signal, finished by every front end.
held_run_cases() {
  local cases=${SCENARIO_CASES:-$1} phase sig
  if [ "$cases" = all ]; then
    cases=""
    for phase in prep unpack configure post patch; do
      for sig in KILL TERM; do cases+=" $phase:$sig:cli $phase:$sig:wizard $phase:$sig:web"; done
    done
  fi
  echo $cases
}
# A post action's line in /var/tmp/actions: its name, or its name and
# "without-settings" when the parameters file lacked the password.
post_note() {
  printf 'if grep -qs mail_admin_password=.%s. %s; then echo %s; else echo %s-without-settings; fi >>/var/tmp/actions' \
    "$MAIL_PASSWORD" "$PARAMS" "$1" "$1"
}

held_product() {
  server_new
  release_new TARVO_18 18.0 patches=patches.xml params=$PARAMS
  deb tarvo-core 18.0-1 preinst="$(holdpoint unpack)" postinst="$(holdpoint configure); echo configured >>/var/tmp/core-configured"
  deb tarvo-mail 18.0-1 depends=tarvo-core
  component base tarvo-core description="Core"
  component mail tarvo-mail description="Mail server" xml="<requires>base</requires>" settings='<settings>
  <setting id="mail_admin_password" type="password"><name>Administrator password</name></setting>
</settings>'
  build_xml "<bootstrapper>$(action prep 1 "$(holdpoint prep); echo prep >>/var/tmp/actions")$(
    action post 1 "$(post_note post1)")$(
    action post 2 "$(holdpoint post); $(post_note post2)")${HELD_EXTRA_ACTIONS:-}</bootstrapper>"
  patch_list patches.xml 1 "$(patch_shell "$(holdpoint patch); echo patched >>/var/tmp/actions")"
  release_end
  catalog_publish
  mkdir -p "$(dirname "$PARAMS")"
}

# The system as before the first installation of the product.
reset_system() {
  dpkg --purge --force-all tarvo-mail tarvo-core >/dev/null 2>&1
  rm -f /var/tmp/actions /var/tmp/core-configured /var/tmp/hold-* /var/tmp/held-* "$RUN_RECORD" "$PARAMS" \
    "$OPTIONS_INI" /root/.quillomat/microupdates.xml /var/quintarel/installed-patches
}

# The processes of a cut run that might still hold on: package tools, the
# hold script, the web interface's web-server child. (The command line's
# status server outlives its run by design.)
leftovers() {
  pgrep -f "/var/tmp/hold |apt-get|dpkg |^$TARVO_PROGRAM --web-interface" | grep -vx "$$" || true
}

# Waits a few seconds for the cut run's processes to end; what lives on
# is a failure, and is then stopped so that the next run starts clean.
expect_no_leftovers() {
  local label=$1 pids
  for _ in $(seq 50); do [ -z "$(leftovers)" ] && break; sleep 0.1; done
  pids=$(leftovers | paste -sd,)
  if [ -z "$pids" ]; then
    _pass "$label: nothing the run started is alive"
  else
    _fail "$label: processes of the cut run live on" "$(ps -o pid,pgid,args -p "$pids")"
    kill -KILL ${pids//,/ } 2>/dev/null
    sleep 0.5
  fi
}

# Files a run writes beside another one (a replaced file's temporary) or
# makes under a name of its own in /tmp, for as long as it runs.
temporaries_left() {
  local pattern
  for pattern in "$OPTIONS_INI".* /var/quintarel/installed-patches.* "$RUN_RECORD".* "$PARAMS".* "$APT_LIST".* \
    /tmp/gpg.public.key.* /tmp/quillomat3_debconf_answ.* /tmp/qm3_zypper_output.*; do
    [ -e "$pattern" ] && echo "$pattern"
  done
  return 0
}

# After a kill (-9) the status tells that the last run ended unfinished.
expect_status_unfinished() {
  local status
  status=$(cd / && "$TARVO_PROGRAM" --query-status </dev/null 2>&1)
  if _contains "$status" "$(msg status_run_ended_unfinished)"; then
    _pass "$1: the status query tells the run ended unfinished"
  else
    _fail "$1: the status query does not tell the run ended" "$status"
  fi
}

# What a run that finished a cut one leaves: the product installed and
# configured, each post action and the patch run once (the post actions
# with the settings in place), nothing of the run's own. A second
# argument "no-patch" is for a product without the patch.
expect_installation_finished() {
  local label=$1 patch=patched pkg status count done
  [ "${2:-}" = no-patch ] && patch=
  for pkg in tarvo-core tarvo-mail; do
    expect_installed "$pkg" 18.0-1
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)
    if [ "$status" = "install ok installed" ]; then
      _pass "$label: $pkg is configured"
    else
      _fail "$label: dpkg status of $pkg is '$status'"
    fi
  done
  expect_ran_once "$label" post1 post2 $patch
  if grep -qs -- -without-settings /var/tmp/actions; then
    _fail "$label: a post action ran without the settings" "$(cat /var/tmp/actions)"
  else
    _pass "$label: the post actions found the settings"
  fi
  [ -n "$patch" ] && expect_file /var/quintarel/installed-patches tarvo-18.0-1
  expect_no_file "$PARAMS"
  expect_no_file "$RUN_RECORD"
  expect_no_file "$APT_LIST"
  local left
  left=$(temporaries_left)
  if [ -z "$left" ]; then
    _pass "$label: no temporary file left"
  else
    _fail "$label: temporary files left" "$left"
  fi
  expect_last_run_finished "$label"
  expect_lock_released
}

# What a run says when it finishes one that was cut short (the step it
# names left out).
resumed_text() { msgf run_cut_short_resumed "tarvo 18.0" "" | sed 's/ (at the .*//'; }

# The command line an operator types to finish the job.
install_mail() {
  run_installer --source "$SOURCE" --select-product-id tarvo --select-release-latest \
    --install-component mail --set-option "mail_admin_password=$MAIL_PASSWORD"
}

# The command line's resume of a cut run: exit 0, says it finishes the
# cut run, then the installation is complete.
expect_command_line_finishes() {
  local label=$1
  install_mail
  expect_exit 0
  expect_output_contains "$(msg install_ok)"
  expect_output_contains "$(resumed_text)"
  expect_output_lacks "$(msg components_allready_installed | head -1)"
  expect_installation_finished "$label"
}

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

# The run after the cut, from the front end NEXT (cli, wizard or web),
# the operator's way as before: it finishes the cut run and says so.
# finish_cut_run NEXT LABEL [no-patch]
finish_cut_run() {
  local next=$1 label=$2 patch=${3:-} log_start
  case "$next" in
    cli)
      expect_command_line_finishes "$label"
      return
      ;;
    wizard)
      wizard_install
      console_end
      expect_exit 0
      expect_output_contains "$(msg install_ok)"
      expect_output_contains "$(resumed_text)"
      expect_output_lacks "$(msg components_allready_installed | head -1)"
      expect_output_lacks "$MAIL_PASSWORD"
      ;;
    web)
      log_start=$(cat "$LOG_FILE" 2>/dev/null | wc -l)
      if web_start --source "$SOURCE"; then
        if web_install "$label"; then
          web_wait_finished 120
          expect_xml "products/product/progress" status=completed
          # The password goes with the job, not with the web interface.
          expect_no_file "$PARAMS"
        fi
        web_stop
        expect_exit 0
      else
        kill -KILL "$INSTALLER_PID" 2>/dev/null
        installer_wait
      fi
      if tail -n +"$((log_start + 1))" "$LOG_FILE" | grep -qF -- "$(resumed_text)"; then
        _pass "$label: the web interface says it finishes the cut run"
      else
        _fail "$label: the web interface does not say it finishes the cut run" \
          "$(tail -n +"$((log_start + 1))" "$LOG_FILE" | grep -v DEBUG | tail -20)"
      fi
      ;;
    *)
      _fail "$label: no front end '$next'"
      return
      ;;
  esac
  expect_installation_finished "$label" $patch
}

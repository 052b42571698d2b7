# A product whose installation can be held at a phase, for the scenarios
# that cut a front end's run short and let the next run finish it. Source
# it after scenario.sh, then call held_product.
#
#   touch /var/tmp/hold-configure     the next run stops in tarvo-core's
#                                     postinst; /var/tmp/held-configure
#                                     appears when it got there
#   rm /var/tmp/hold-configure        lets it go on
#
# Phases: prep (a prep action), unpack (tarvo-core's preinst), configure
# (its postinst), post (the second post action), patch (the patch's
# command). The mail component has a password setting that the product
# reads from its parameters file; each post action writes down whether the
# file held it while the action ran.

RUN_RECORD=/var/quintarel/installer-run
PARAMS=/etc/tarvo-install.params
MAIL_PASSWORD=Hq4-secret

# `hold NAME` stops where it is called while /var/tmp/hold-NAME exists;
# /var/tmp/held-NAME tells that it got there.
cat >/var/tmp/hold <<'EOF'
#!/bin/sh
[ -e "/var/tmp/hold-$1" ] || exit 0
touch "/var/tmp/held-$1"
while [ -e "/var/tmp/hold-$1" ]; do sleep 0.1; done
EOF
chmod 755 /var/tmp/hold
holdpoint() { printf 'if [ -x /var/tmp/hold ]; then /var/tmp/hold %s; fi' "$1"; }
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
    action post 2 "$(holdpoint post); $(post_note post2)")</bootstrapper>"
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
# with the settings in place), nothing of the run's own.
expect_installation_finished() {
  local label=$1 pkg status count done
  for pkg in tarvo-core tarvo-mail; do
    expect_installed "$pkg" 18.0-1
    status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null)
    if [ "$status" = "install ok installed" ]; then
      _pass "$label: $pkg is configured"
    else
      _fail "$label: dpkg status of $pkg is '$status'"
    fi
  done
  for done in post1 post2 patched; do
    count=$(grep -cx "$done" /var/tmp/actions 2>/dev/null || true)
    if [ "$count" = 1 ]; then
      _pass "$label: $done ran once"
    else
      _fail "$label: $done ran ${count:-0} times" "$(cat /var/tmp/actions 2>/dev/null)"
    fi
  done
  if grep -qs -- -without-settings /var/tmp/actions; then
    _fail "$label: a post action ran without the settings" "$(cat /var/tmp/actions)"
  else
    _pass "$label: the post actions found the settings"
  fi
  expect_file /var/quintarel/installed-patches tarvo-18.0-1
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
  status=$(cd / && "$TARVO_PROGRAM" --query-status --enable-xml-output </dev/null 2>&1)
  if _contains "$status" 'finished="true"' && ! _contains "$status" 'failed="true"'; then
    _pass "$label: the status query says the last run finished"
  else
    _fail "$label: the status query does not say the last run finished" "$status"
  fi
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

#!/usr/bin/env bash
# An installation is cut short at each of its phases, by a kill (-9), a
# service stop (-TERM) or a Ctrl-C (-INT), while something outside the
# program holds it there: the update server, an APT hook, a bootstrap
# action, the package's own scripts, a patch command. Then nothing the run
# started is left running, and the same command run again finishes the
# installation: every package installed and configured, every post action
# run once, the patch recorded, options.ini written, no parameters file,
# no note of an unfinished run and no APT list file of the product left.
#
# Each case costs two runs: by default every phase is cut once, every
# signal cuts two phases or more (SIGINT and SIGTERM take the same road),
# and dpkg's unpacking both ways. SCENARIO_CASES="phase:SIGNAL ..." picks
# others; "all" runs every phase with every signal.
source "$(dirname "$0")/lib/scenario.sh"

CASES=${SCENARIO_CASES:-catalog:TERM update:INT prep:KILL unpack:KILL unpack:TERM configure:KILL post:INT patch:KILL}
if [ "$CASES" = all ]; then
  CASES=""
  for phase in catalog update prep unpack configure post patch; do
    for sig in KILL TERM INT; do CASES+=" $phase:$sig"; done
  done
fi
RUN_RECORD=/var/quintarel/installer-run
PARAMS=/etc/tarvo-install.params

hold_install

server_new
release_new TARVO_18 18.0 patches=patches.xml params=$PARAMS
deb tarvo-core 18.0-1 preinst="$(holdpoint unpack)" postinst="$(holdpoint configure); echo configured >>/var/tmp/core-configured"
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>" settings='<settings>
  <setting id="mail_port" type="integer" min="1" max="65535" default-value="25"><name>SMTP port</name></setting>
</settings>'
build_xml "<bootstrapper>$(action prep 1 "$(holdpoint prep); echo prep >>/var/tmp/actions")$(
  action post 1 'echo post1 >>/var/tmp/actions')$(
  action post 2 "$(holdpoint post); echo post2 >>/var/tmp/actions")</bootstrapper>"
patch_list patches.xml 1 "$(patch_shell "$(holdpoint patch); echo patched >>/var/tmp/actions")"
release_end
catalog_publish
mkdir -p "$(dirname "$PARAMS")"

# The update server, slow on demand: the catalog's entry file stalls while
# /var/tmp/hold-catalog exists.
stalling_server_start
# Micro-updates come only from a local directory or over HTTPS: the other
# phases use the local tree.
LOCAL_SOURCE=$SOURCE
# apt-get update waits here while /var/tmp/hold-update exists.
echo 'APT::Update::Pre-Invoke { "/var/tmp/hold update"; };' >/etc/apt/apt.conf.d/00tarvo-hold

reset_system() {
  local purge
  # A case that starts with the product still installed would end at once,
  # without reaching its phase: say so where it happens.
  if ! purge=$(dpkg --purge --force-all tarvo-mail tarvo-core 2>&1) ||
    dpkg-query -W -f='${db:Status-Abbrev}\n' tarvo-core tarvo-mail 2>/dev/null | grep -q '^[^u]'; then
    _fail "the packages of the case before could not be removed" "$purge"
  fi
  rm -f /var/tmp/actions /var/tmp/core-configured /var/tmp/hold-* /var/tmp/held-* "$RUN_RECORD" "$PARAMS" \
    "$OPTIONS_INI" /root/.quillomat/microupdates.xml /var/quintarel/installed-patches
}

# The processes of a cut run that might still hold on.
leftovers() { pgrep -f '/var/tmp/hold |apt-get|dpkg ' | grep -vx "$$" || true; }

install_mail() {
  run_installer --source "$SOURCE" --select-product-id tarvo --select-release-latest \
    --install-component mail --set-option mail_port=2525
}

for case in $CASES; do
  phase=${case%%:*} sig=${case#*:}
  echo "== cut at $phase by SIG$sig"
  reset_system
  SOURCE=$LOCAL_SOURCE
  [ "$phase" = catalog ] && SOURCE=$HTTP_SOURCE
  touch "/var/tmp/hold-$phase"
  run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest \
    --install-component mail --set-option mail_port=2525
  # A run that ends first ends the wait: the bound is only for a live run
  # that a busy machine slows down.
  if ! run_reaches "/var/tmp/held-$phase" 300 "$phase/$sig: the run never reached the phase"; then
    kill -KILL "$INSTALLER_PID" 2>/dev/null
    installer_wait
    continue
  fi
  kill "-$sig" "$INSTALLER_PID"
  installer_wait
  if [ "$sig" = KILL ]; then
    expect_exit 137
  else
    expect_exit 1
    expect_output_contains "$(msg user_canceled)"
    # An orderly stop puts the package manager's configuration back.
    expect_no_file "$APT_LIST"
  fi
  for _ in $(seq 50); do [ -z "$(leftovers)" ] && break; sleep 0.1; done
  if [ -z "$(leftovers)" ]; then
    _pass "$phase/$sig: nothing the run started is alive"
  else
    _fail "$phase/$sig: processes of the cut run live on" "$(ps -o pid,pgid,args -p "$(leftovers | paste -sd,)")"
  fi
  if [ "$phase" != catalog ] && [ "$sig" = KILL ]; then
    status=$(cd / && "$TARVO_PROGRAM" --query-status </dev/null 2>&1)
    if _contains "$status" "$(msg status_run_ended_unfinished)"; then
      _pass "$phase/$sig: the status query tells the run ended unfinished"
    else
      _fail "$phase/$sig: the status query does not tell the run ended" "$status"
    fi
  fi

  rm -f "/var/tmp/hold-$phase"
  install_mail
  expect_exit 0
  expect_output_contains "$(msg install_ok)"
  case "$phase" in
    catalog | update) ;;
    *) expect_output_contains "$(msgf run_cut_short_resumed "tarvo 18.0" "" | sed 's/ (at the .*//')" ;;
  esac
  expect_installed tarvo-core 18.0-1
  expect_installed tarvo-mail 18.0-1
  expected=(post1 post2)
  [ "$SOURCE" = "$LOCAL_SOURCE" ] && expected+=(patched)
  expect_ran_once "$phase/$sig" "${expected[@]}"
  [ "$SOURCE" = "$LOCAL_SOURCE" ] && expect_file /var/quintarel/installed-patches tarvo-18.0-1
  expect_option tarvo mail_port '"2525"'
  expect_no_file "$PARAMS"
  expect_no_file "$RUN_RECORD"
  expect_no_file "$APT_LIST"
done

# A run that finds nothing unfinished still knows when there is nothing to
# do.
SOURCE=$LOCAL_SOURCE
install_mail
expect_exit 0
expect_output_contains "$(msg components_allready_installed)"

kill "$STALL_PID" 2>/dev/null
scenario_end

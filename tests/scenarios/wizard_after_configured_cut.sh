#!/usr/bin/env bash
# An operator installs the mail server from the command line and presses
# Ctrl-C just as dpkg has configured every package, before the product's
# post actions ran. The product has no patch, so every component now shows
# as installed and the text wizard's components page has nothing new to
# offer. The operator runs the wizard the usual way all the same, and it
# finishes the cut run: it says so, asks for the password, runs each post
# action once with it, leaves no parameters file, and the status says the
# last run finished.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/held_run.sh"

server_new
release_new TARVO_18 18.0 params=$PARAMS
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core description="Core"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>" settings='<settings>
  <setting id="mail_admin_password" type="password"><name>Administrator password</name></setting>
</settings>'
build_xml "<bootstrapper>$(action post 1 "$(post_note post1)")$(action post 2 "$(post_note post2)")</bootstrapper>"
release_end
catalog_publish
mkdir -p "$(dirname "$PARAMS")"
reset_system

# After each dpkg call of apt-get: once the mail server is configured, the
# run waits there while /var/tmp/hold-configured exists.
printf '%s\n' '#!/bin/sh' \
  'dpkg-query -W -f="\${Status}" tarvo-mail 2>/dev/null | grep -q "install ok installed" || exit 0' \
  'exec /var/tmp/hold configured' >/var/tmp/after-dpkg
chmod 755 /var/tmp/after-dpkg
echo 'DPkg::Post-Invoke { "/var/tmp/after-dpkg"; };' >/etc/apt/apt.conf.d/00tarvo-after-dpkg

touch /var/tmp/hold-configured
run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest \
  --install-component mail --set-option "mail_admin_password=$MAIL_PASSWORD"
if run_reaches /var/tmp/held-configured 120 "the command line never got past dpkg"; then
  kill -INT "$INSTALLER_PID"
  rm -f /var/tmp/hold-configured
  installer_wait
  expect_exit 1
  expect_output_contains "$(msg user_canceled)"
else
  kill -KILL "$INSTALLER_PID" 2>/dev/null
  installer_wait
fi
rm -f /var/tmp/hold-configured /etc/apt/apt.conf.d/00tarvo-after-dpkg
expect_no_leftovers "cut after dpkg"
if [ -e /var/tmp/actions ]; then
  _fail "post actions ran in the cut run" "$(cat /var/tmp/actions)"
else
  _pass "the cut run ran no post action"
fi

finish_cut_run wizard "cut after dpkg" no-patch

scenario_end

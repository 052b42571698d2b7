#!/usr/bin/env bash
# An operator installs from an update server reached over plain HTTP: the
# run warns once that the source is not authenticated, and the checkers and
# micro-updates the build file names work as they do from a directory. A
# micro-update whose command fails is named, ends the run with an error,
# and is not run again by the next run.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 patches=patches.xml
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>$(examine pre_install 'Port 25 check' checks/port25.sh)"
release_file checks/port25.sh '#!/bin/sh
[ -e /var/tmp/port25-free ] && exit 0
echo "port 25 is taken by another mail server" >&2
exit 2'
patch_list patches.xml 1 "$(patch_shell 'echo ran >>/var/tmp/patch-runs; exit 3')"
release_end
catalog_publish
url=$(tarvo_serve "$SERVER")
STATS=/var/log/tarvo/install/qm_action_time.xml

# The checker comes over HTTP without a digest and stops the run.
run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component mail
expect_exit 1
expect_output_contains "$(msg examine_unpassed)
Port 25 check
  port 25 is taken by another mail server"
expect_output_contains "is not authenticated: whatever it sends is used as it comes. Use an HTTPS source."
expect_not_installed tarvo-mail

# The port is free now: the packages install, the patch's command fails.
touch /var/tmp/port25-free
run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component mail
expect_exit 1
expect_installed tarvo-mail 18.0-1
expect_output_contains "Warning: the micro-update tarvo-18.0~patch1 failed: 1 item failed"
expect_output_contains "The micro-update tarvo-18.0~patch1 failed; see the log for the items that failed."
expect_output_lacks "$(msg error_sys_stable)"
expect_file /var/tmp/patch-runs ran
expect_file /var/quintarel/installed-patches tarvo-18.0-1
# The installation and the failed micro-update each leave a record.
expect_file "$STATS" 'mode="mu_install"'
expect_file "$STATS" 'status="failed"'

# The next run has nothing to do and leaves the patch alone.
run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest \
  --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=ok
if [ "$(cat /var/tmp/patch-runs)" = ran ]; then
  _pass "the failed patch ran once"
else
  _fail "the failed patch ran again" "$(cat /var/tmp/patch-runs)"
fi

scenario_end

#!/usr/bin/env bash
# A release carries a micro-update: it is applied right after the packages
# of the installation, recorded, and not applied again; a newer patch
# published later is applied on its own, without new packages.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 patches=patches.xml
deb tarvo-core 18.0-1 file=/etc/tarvo/core.conf:level=0
component base tarvo-core
# The build's post-patch step learns the version of the patch applied.
build_xml "<bootstrapper>$(action post-patch 1 'echo $MICROUPDATE_VERSION >>/var/tmp/post-patch')</bootstrapper>"
patch1=$(patch_file files/core.conf.1 /etc/tarvo/core.conf 'level=1')$(patch_shell 'echo 1 >>/var/tmp/patch-shell')
patch_list patches.xml 1 "$patch1"
release_end
catalog_publish

tarvo_installer --install-component base
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
# The patch replaced the file the package brought and ran its command.
expect_file /etc/tarvo/core.conf level=1
expect_file /var/tmp/patch-shell 1
expect_file /var/tmp/post-patch 1
# Recorded: the database and its one-line summary.
expect_file /root/.quillomat/microupdates.xml
expect_file /var/quintarel/installed-patches tarvo-18.0-1

# Patch 2 arrives: applied alone, the packages stay as they are, and
# patch 1 is not applied again.
patch_list patches.xml 1 "$patch1" 2 "$(patch_file files/core.conf.2 /etc/tarvo/core.conf 'level=2')"
tarvo_installer --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=ok
expect_file /etc/tarvo/core.conf level=2
expect_file /var/tmp/post-patch 2
expect_file /var/quintarel/installed-patches tarvo-18.0-2
expect_installed tarvo-core 18.0-1
# The run without packages leaves its time-statistics record too.
mu_records=$(grep -c 'mode="mu_install"' /var/log/tarvo/install/qm_action_time.xml)
[ "$mu_records" = 2 ] && _pass "a micro-update record for each run" ||
  _fail "$mu_records micro-update records, expected 2" "$(cat /var/log/tarvo/install/qm_action_time.xml)"
if [ "$(cat /var/tmp/patch-shell)" = 1 ]; then
  _pass "patch 1 ran once"
else
  _fail "patch 1 ran again" "$(cat /var/tmp/patch-shell)"
fi

scenario_end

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
release_file files/core.conf.1 'level=1'
# A patch list: PATCH-VERSION ITEMS-XML...
patch_list() {
  local xml='<patches><product id="tarvo" version="18.0">' v
  while [ $# -gt 0 ]; do
    xml+="<patch version=\"$1\" timestamp=\"2026-01-0$1\" type=\"bugfix\"><package>$2</package></patch>"
    shift 2
  done
  printf '%s</product></patches>\n' "$xml" >"$REL_DIR/patches.xml"
}
md5() { md5sum "$REL_DIR/$1" | cut -d' ' -f1; }
patch_list 1 "<file name=\"files/core.conf.1\" target=\"/etc/tarvo/core.conf\" md5=\"$(md5 files/core.conf.1)\"/><shell cmd=\"echo 1 >>/var/tmp/patch-shell\"/>"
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

# Nothing new: nothing is applied twice.
tarvo_installer --install-component base
expect_exit 0
expect_output_contains "$(msg components_allready_installed)"
expect_file /var/tmp/patch-shell 1
[ "$(wc -l </var/tmp/patch-shell)" = 1 ] && echo "ok   [micro_update] the patch ran once" ||
  _fail "the patch ran again" "$(cat /var/tmp/patch-shell)"

# Patch 2 arrives: applied alone, the packages stay as they are.
release_file files/core.conf.2 'level=2'
patch_list 1 "<file name=\"files/core.conf.1\" target=\"/etc/tarvo/core.conf\" md5=\"$(md5 files/core.conf.1)\"/><shell cmd=\"echo 1 >>/var/tmp/patch-shell\"/>" \
  2 "<file name=\"files/core.conf.2\" target=\"/etc/tarvo/core.conf\" md5=\"$(md5 files/core.conf.2)\"/>"
tarvo_installer --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=ok
expect_file /etc/tarvo/core.conf level=2
expect_file /var/tmp/post-patch 2
expect_file /var/quintarel/installed-patches tarvo-18.0-2
expect_installed tarvo-core 18.0-1

scenario_end

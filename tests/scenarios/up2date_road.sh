#!/usr/bin/env bash
# An operator installs on an older RedHat server registered with the RedHat
# Network: the installer adds the product's package directory as a channel
# of up2date's sources file, adjusts up2date's configuration, and
# up2date-nox (the stand-in) installs the packages, the update packages in
# a pass of their own. The sources file is as it was after the run.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/up2date.sh"
SCENARIO_PKG_DB=rpm
REDHAT=(--override-os-name Linux --override-os-vendor RedHat --override-os-version el4 --override-os-arch x86_64)

sources="# the operator's own channels
up2date default"
up2date_standin_install "noReplaceConfig=1
pkgSkipList=kernel*;dummy-selinux-*;" "$sources"

server_new
release_new TARVO_18 18.0 rpm=yes
rpm_pkg tarvo-core 18.0-1
rpm_pkg tarvo-mail 18.0-1 requires="tarvo-core >= 18.0"
rpm_pkg dummy-selinux-tarvo 18.0-1
rpm_pkg vdx-updates-tarvo 18.0-2 requires=tarvo-mail
component base tarvo-core
component mail "tarvo-mail dummy-selinux-tarvo vdx-updates-tarvo" xml="<requires>base</requires>"
release_end
# The build is for RedHat 4.
sed -i 's/os_vendor="CentOS" os_version="7"/os_vendor="RedHat" os_version="el4"/' "$REL_DIR"/*.build.inf3
CATALOG_RELEASES=${CATALOG_RELEASES//os_vendor=\"CentOS\" os_version=\"7\"/os_vendor=\"RedHat\" os_version=\"el4\"}
createrepo_c --quiet "$POOL" >/dev/null
catalog_publish
url=$(tarvo_serve "$SERVER")

run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${REDHAT[@]}" \
  --install-component mail
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed vdx-updates-tarvo 18.0-2
# up2date skips what its skip list names: the dummy SELinux package came
# in because the installer took it off the list.
expect_installed dummy-selinux-tarvo 18.0-1
# The ordinary packages first, then the update package; both passes saw
# the product's channel.
asked="up2date-nox: --nosig tarvo-core tarvo-mail dummy-selinux-tarvo
channel: yum TARVO_18-dist-rpms $url/18.0/pool/
up2date-nox: --nosig vdx-updates-tarvo
channel: yum TARVO_18-dist-rpms $url/18.0/pool/"
if [ "$(grep -E '^(up2date-nox|channel):' "$UP2DATE_STANDIN_LOG")" = "$asked" ]; then
  _pass "up2date was asked for the ordinary packages, then the update package"
else
  _fail "up2date was asked otherwise" "$(cat "$UP2DATE_STANDIN_LOG")"
fi
# up2date replaces configuration files and skips the dummy SELinux package
# no more.
expect_file /etc/sysconfig/rhn/up2date "noReplaceConfig=0"
if [ "$(grep pkgSkipList /etc/sysconfig/rhn/up2date)" = "pkgSkipList=kernel*;" ]; then
  _pass "up2date skips only the kernel packages"
else
  _fail "up2date's skip list is wrong" "$(cat /etc/sysconfig/rhn/up2date)"
fi
expect_file "$LOG_FILE" "add line 'yum TARVO_18-dist-rpms $url/18.0/pool/' to up2date's sources"
# The operator's channels are as they were, and no copy or script is left.
if [ "$(cat /etc/sysconfig/rhn/sources)" = "$sources" ]; then
  _pass "the sources file is as it was"
else
  _fail "the sources file changed" "$(cat /etc/sysconfig/rhn/sources)"
fi
expect_no_file /etc/sysconfig/rhn/sources.qmback
if ls /tmp/quillomat_up2date_configure.* >/dev/null 2>&1; then
  _fail "the configure script was left behind"
else
  _pass "no configure script left behind"
fi
expect_lock_released

scenario_end

#!/usr/bin/env bash
# An operator installs on an older RedHat server from a local copy of the
# update server: the product's package directory becomes a "dir" channel
# of up2date's sources file, a plain directory of package files without
# repository metadata, and up2date-nox installs from it. When up2date
# fails on the ordinary packages, the run fails and the update packages'
# pass does not run.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/up2date.sh"
SCENARIO_PKG_DB=rpm
REDHAT=(--override-os-name Linux --override-os-vendor RedHat --override-os-version el4 --override-os-arch x86_64)

sources="up2date default"
up2date_standin_install "$(cat <<'CONF'
# Automatically generated Red Hat Update Agent config file, do not edit.
# Format: 1.0
noReplaceConfig[comment]=When selected, no packages that would change configuration data are automatically installed
noReplaceConfig=1

pkgSkipList[comment]=A list of package names, optionally including wildcards, to skip
pkgSkipList=kernel*;dummy-selinux-*;
CONF
)" "$sources"

tarvo_release() {
  local version=$1 needs=${2:-}
  release_new "TARVO_${version//./}" "$version" rpm=yes
  rpm_pkg tarvo-core "$version-1" file=/etc/tarvo/core.conf:core=$version
  rpm_pkg tarvo-mail "$version-1" requires="tarvo-core >= $version${needs:+, $needs}"
  rpm_pkg vdx-updates-tarvo "$version-2" requires="tarvo-core >= $version"
  component base tarvo-core
  component mail "tarvo-mail vdx-updates-tarvo" xml="<requires>base</requires>"
  release_end
  # The build is for RedHat 4; its pool has no repository metadata.
  sed -i 's/os_vendor="CentOS" os_version="7"/os_vendor="RedHat" os_version="el4"/' "$REL_DIR"/*.build.inf3
  CATALOG_RELEASES=${CATALOG_RELEASES//os_vendor=\"CentOS\" os_version=\"7\"/os_vendor=\"RedHat\" os_version=\"el4\"}
}
server_new
tarvo_release 18.0
catalog_publish
tarvo_up2date() {
  run_installer --source "$SOURCE" --select-product-id tarvo --select-release-latest "${REDHAT[@]}" "$@"
}

tarvo_up2date --install-component mail
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed vdx-updates-tarvo 18.0-2
expect_file /etc/tarvo/core.conf core=18.0
expect_no_file "$SERVER/18.0/pool/repodata"
expect_file "$LOG_FILE" "add line 'dir TARVO_180-dist-rpms $SERVER/18.0/pool/' to up2date's sources"
# up2date's configuration, in its own format, with its comments kept.
expect_file /etc/sysconfig/rhn/up2date "noReplaceConfig[comment]=When selected, no packages that would change configuration data are automatically installed
noReplaceConfig=0"
if [ "$(grep '^pkgSkipList=' /etc/sysconfig/rhn/up2date)" = "pkgSkipList=kernel*;" ]; then
  _pass "up2date skips only the kernel packages"
else
  _fail "up2date's skip list is wrong" "$(cat /etc/sysconfig/rhn/up2date)"
fi
if [ "$(cat /etc/sysconfig/rhn/sources)" = "$sources" ]; then
  _pass "the sources file is as it was"
else
  _fail "the sources file changed" "$(cat /etc/sysconfig/rhn/sources)"
fi

# Release 18.1's mail package needs what no channel offers: up2date fails
# on the ordinary packages, and the update package is not tried.
tarvo_release 18.1 tarvo-spool
catalog_publish
tarvo_up2date --upgrade-installed-components
expect_exit 1
expect_output_contains "$(msg err_pkginst_up2date)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed vdx-updates-tarvo 18.0-2
expect_file /etc/tarvo/core.conf core=18.0
if [ "$(cat /etc/sysconfig/rhn/sources)" = "$sources" ]; then
  _pass "the sources file is as it was"
else
  _fail "the sources file changed" "$(cat /etc/sysconfig/rhn/sources)"
fi
expect_lock_released

scenario_end

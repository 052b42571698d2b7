#!/usr/bin/env bash
# An operator installs on a CentOS 5 server whose yum is older than the
# installation script needs: the installer asks yum to update itself with
# "yum -y install yum". While the server's repositories offer no newer yum
# the installer refuses to go on; once they do, yum really is updated and
# the installation goes through.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/yum.sh"
SCENARIO_PKG_DB=rpm
CENTOS5=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 5.5 --override-os-arch x86_64)

yum_standin_install
# The server's yum, too old, from its own repository.
system_repo=$WORK/system-repo
tarvo_make_rpm "$system_repo" yum 3.2.19-1 >/dev/null
rpm -i --nodeps "$system_repo"/yum-3.2.19-1.noarch.rpm >/dev/null 2>&1
yum_system_repo "$system_repo"

server_new
release_new TARVO_18 18.0 rpm=yes
rpm_pkg tarvo-core 18.0-1 file=/etc/tarvo/core.conf:core=18.0
component base tarvo-core
build_attrs 'repodata="yes"'
release_end
yum_release_repo
# The build is for CentOS 5.5.
sed -i 's/os_vendor="CentOS" os_version="7"/os_vendor="CentOS" os_version="5.5"/' "$REL_DIR"/*.build.inf3
CATALOG_RELEASES=${CATALOG_RELEASES//os_vendor=\"CentOS\" os_version=\"7\"/os_vendor=\"CentOS\" os_version=\"5.5\"}
catalog_publish
url=$(tarvo_serve "$SERVER")
tarvo_yum() {
  run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${CENTOS5[@]}" "$@"
}

# Nothing newer to update to: yum stays as it is and the run stops.
unsupported=$(msg err_yum_version_unsupported)
tarvo_yum --install-component base
expect_exit 1
expect_output_contains "$(msg process_update_yum)"
expect_output_contains "${unsupported%%$'\n'*}"
expect_installed yum 3.2.19-1
expect_not_installed tarvo-core

# A newer yum that cannot be installed: the update fails, a warning only,
# and the version decides again.
tarvo_make_rpm "$system_repo" yum 3.2.21-1 requires="yum-metadata-parser >= 1.1" >/dev/null
yum_system_repo "$system_repo"
tarvo_yum --install-component base
expect_exit 1
expect_output_contains "${unsupported%%$'\n'*}"
expect_log_contains "Warning: Attempt to update Yum utility failed."
expect_installed yum 3.2.19-1
expect_not_installed tarvo-core

# The server's repository offers yum 3.2.22: yum updates itself first.
tarvo_make_rpm "$system_repo" yum 3.2.22-1 >/dev/null
rm "$system_repo"/yum-3.2.21-1.noarch.rpm
yum_system_repo "$system_repo"
tarvo_yum --install-component base
expect_exit 0
expect_output_contains "$(msg process_update_yum)"
expect_output_contains "$(msg install_ok)"
expect_installed yum 3.2.22-1
expect_installed tarvo-core 18.0-1
expect_file /etc/tarvo/core.conf core=18.0
expect_lock_released

scenario_end

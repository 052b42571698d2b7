#!/usr/bin/env bash
# An operator on a CentOS server swaps one component for another whose
# package conflicts with the installed one: yum reports the conflict as a
# problem, and yum's installation script removes the conflicting package
# itself; the installer then removes it in the same transaction.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/yum.sh"
SCENARIO_PKG_DB=rpm
CENTOS=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 7 --override-os-arch x86_64)

yum_standin_install
yum_system_repo "$WORK/system-repo"

server_new
release_new TARVO_18 18.0 rpm=yes
rpm_pkg tarvo-core 18.0-1
rpm_pkg tarvo-dns-local 18.0-1 requires="tarvo-core" file=/etc/tarvo/dns.conf:local
rpm_pkg tarvo-dns-remote 18.0-1 requires="tarvo-core" conflicts="tarvo-dns-local"
component base tarvo-core
component dns-local tarvo-dns-local xml="<requires>base</requires>"
component dns-remote tarvo-dns-remote xml="<requires>base</requires>"
build_attrs 'repodata="yes"'
release_end
yum_release_repo
catalog_publish
url=$(tarvo_serve "$SERVER")
tarvo_yum() {
  run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${CENTOS[@]}" "$@"
}

tarvo_yum --install-component dns-local
expect_exit 0
expect_installed tarvo-dns-local 18.0-1
expect_file /etc/tarvo/dns.conf local

# The remote resolver conflicts with the local one: the script's own
# conflict loop takes the local one out, and the dry run says so.
tarvo_yum --install-component dns-remote
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-dns-remote 18.0-1
expect_not_installed tarvo-dns-local
expect_installed tarvo-core 18.0-1
expect_no_file /etc/tarvo/dns.conf
expect_log_contains "Attempt to remove 'tarvo-dns-local' to resolve conflict has succeeded"

# And back: now the installed package is the one that declares the
# conflict, and it is the one the script removes.
tarvo_yum --install-component dns-local
expect_exit 0
expect_installed tarvo-dns-local 18.0-1
expect_not_installed tarvo-dns-remote
expect_file /etc/tarvo/dns.conf local
expect_log_contains "Attempt to remove 'tarvo-dns-remote' to resolve conflict has succeeded"
expect_lock_released

scenario_end

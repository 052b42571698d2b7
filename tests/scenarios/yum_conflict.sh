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

# The installer's script, run by hand against the release's packages as a
# system repository. Both of a conflicting pair asked for: neither may go,
# so the dry run fails; asked to perform what does not resolve, the script
# refuses rather than run an unresolved transaction.
yum_system_repo "$POOL"
script_log=$WORK/yum_install.log
run_script() {
  SCRIPT_OUT=$(/usr/local/vdx/bin/yum_install -l "$script_log" "$@" 2>&1)
  SCRIPT_RC=$?
}
before=$(rpm -qa | sort)
run_script -s -i tarvo-dns-local -i tarvo-dns-remote
if [ "$SCRIPT_RC" = 1 ] && _contains "$SCRIPT_OUT" "Failed to solve dependencies:"; then
  _pass "the dry run of a conflicting pair fails"
else
  _fail "the dry run of a conflicting pair ended $SCRIPT_RC" "$SCRIPT_OUT"
fi
run_script -p -i tarvo-dns-remote
if [ "$SCRIPT_RC" = 1 ] && _contains "$SCRIPT_OUT" "Failed to solve dependencies:"; then
  _pass "an unresolved transaction is refused"
else
  _fail "performing an unresolved transaction ended $SCRIPT_RC" "$SCRIPT_OUT"
fi
if [ "$(rpm -qa | sort)" = "$before" ]; then
  _pass "the rpm database is as it was"
else
  _fail "the rpm database changed" "$(diff <(echo "$before") <(rpm -qa | sort))"
fi

scenario_end

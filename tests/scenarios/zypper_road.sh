#!/usr/bin/env bash
# An operator installs on a SuSE server, where zypper does the work: the
# build for SuSE 15 is chosen through the operating-system overrides, its
# signed rpm-md repository is registered with zypper for the run only,
# zypper resolves and installs, later upgrades to a new release and
# removes a component. A run that is interrupted leaves no repository of
# the product behind, the run after a killed one removes what it left, and
# a repository signed by a stranger's key is refused.
source "$(dirname "$0")/lib/scenario.sh"
SCENARIO_PKG_DB=rpm
SUSE_SYSTEM=(--override-os-name Linux --override-os-vendor SuSE --override-os-version 15 --override-os-arch x86_64)

# The server's package manager: zypper and rpm share one database, and
# zypper's lock stays inside the sandbox. The sandbox holds no base
# system, so zypper's check for glibc and a kernel is left out.
mkdir -p /etc/rpm
echo '%_dbpath /var/lib/rpm' >/etc/rpm/macros
rpm --initdb
: >/etc/zypp/systemCheck
export ZYPP_LOCKFILE_ROOT=$WORK

server_new
release_new TARVO_18 18.0 rpm=suse
build_attrs 'uninstall_support="true"'
rpm_pkg tarvo-core 18.0-1 file=/etc/tarvo/core.conf:core=18
# A library no component names: zypper finds it in the repository.
rpm_pkg tarvo-libmail 18.0-1
rpm_pkg tarvo-mail 18.0-1 requires="tarvo-core >= 18.0, tarvo-libmail"
rpm_pkg tarvo-dns 18.0-1 requires=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns xml="<requires>base</requires>"
release_end
catalog_publish
url=$(tarvo_serve "$SERVER")

# The product's repositories that zypper lists (alias and name alike).
our_repos() { zypper --non-interactive lr 2>/dev/null | grep -o 'TARVO_[0-9_]*-[a-z]*' | sort -u; }
expect_no_repos_left() {
  local left
  left=$(our_repos)
  if [ -z "$left" ]; then
    _pass "zypper lists none of the product's repositories"
  else
    _fail "zypper still lists: $left" "$(zypper lr 2>&1)"
  fi
}
tarvo_installer_suse() {
  run_installer --source "$url/products.inf3" --select-product-id tarvo "${SUSE_SYSTEM[@]}" "$@"
}

tarvo_installer_suse --select-release-latest --install-component mail --install-component dns
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_output_contains "$(msg process_configure_zypper_sources)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-libmail 18.0-1
expect_installed tarvo-dns 18.0-1
expect_file /etc/tarvo/core.conf core=18
expect_file /etc/zypp/vendors.d/quintarel.vendor
expect_log_contains "Importing the signing key of the repository TARVO_18-dist"
# The build's key went into the rpm keyring; zypper imported nothing itself.
expect_log_lacks "--gpg-auto-import-keys"
expect_log_lacks "--no-gpg-checks"
expect_no_repos_left

release_new TARVO_19 19.0 rpm=suse
build_attrs 'uninstall_support="true"'
rpm_pkg tarvo-core 19.0-1 file=/etc/tarvo/core.conf:core=19
rpm_pkg tarvo-libmail 19.0-1
rpm_pkg tarvo-mail 19.0-1 requires="tarvo-core >= 19.0, tarvo-libmail >= 19.0"
rpm_pkg tarvo-dns 19.0-1 requires=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns xml="<requires>base</requires>"
# The preparation waits while /var/tmp/hold exists: a run can be cut there.
# The post actions wait likewise while /var/tmp/hold-post exists.
build_xml "<bootstrapper>$(action prep 1 'if [ -e /var/tmp/hold ]; then touch /var/tmp/held; sleep 30; fi')$(
  action post 1 'if [ -e /var/tmp/hold-post ]; then touch /var/tmp/held-post; sleep 30; fi; echo post >>/var/tmp/posts')</bootstrapper>"
release_end
catalog_publish

tarvo_installer_suse --select-release-latest --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=ok
expect_installed tarvo-core 19.0-1
expect_installed tarvo-mail 19.0-1
expect_installed tarvo-libmail 19.0-1
expect_installed tarvo-dns 19.0-1
expect_file /etc/tarvo/core.conf core=19
expect_no_repos_left

tarvo_installer_suse --select-release-current --remove-component dns --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_not_installed tarvo-dns
expect_installed tarvo-mail 19.0-1
expect_no_repos_left

# An installation cut short while zypper knows the repository.
held_run() {
  rm -f /var/tmp/held
  touch /var/tmp/hold
  run_installer_async --source "$url/products.inf3" --select-product-id tarvo "${SUSE_SYSTEM[@]}" \
    --select-release-current --install-component dns
  run_reaches /var/tmp/held 60 "the preparation step never started"
  rm -f /var/tmp/hold
  if [ "$(our_repos)" = TARVO_19-dist ]; then
    _pass "zypper knows the product's repository during the run"
  else
    _fail "zypper lists '$(our_repos)' during the run"
  fi
}

# The operator interrupts: the run removes its repository as it stops.
held_run
kill -TERM "$INSTALLER_PID"
installer_wait
expect_exit 1
expect_not_installed tarvo-dns
expect_no_repos_left

# The run is killed: its repository stays until the next run.
held_run
kill -KILL "$INSTALLER_PID"
installer_wait
if [ "$(our_repos)" = TARVO_19-dist ]; then
  _pass "the killed run left its repository"
else
  _fail "after the kill zypper lists '$(our_repos)'"
fi

# Meanwhile the 19.0 repository is signed anew by a key the build does not
# carry: the next run removes what the killed run left, and refuses it.
resign() {
  _tarvo_gpg --detach-sign --armor -o "$SERVER/19.0/pool/repodata/repomd.xml.asc" "$SERVER/19.0/pool/repodata/repomd.xml"
}
(
  TARVO_GNUPGHOME=$WORK/stranger-gpg
  resign
  GNUPGHOME=$TARVO_GNUPGHOME gpgconf --kill all
)
tarvo_installer_suse --select-release-current --install-component dns
expect_exit 1
expect_output_contains "$(msg err_installation_stopped)"
expect_log_contains "Removing the zypper repository TARVO_19-dist left by an earlier run"
expect_not_installed tarvo-dns
expect_no_repos_left

# Signed by the build's key again, the installation goes through.
resign
tarvo_installer_suse --select-release-current --install-component dns
expect_exit 0
expect_installed tarvo-dns 19.0-1
expect_no_repos_left

# Killed in the post actions, after zypper installed: the next run has no
# package left to install, only the actions; so has the one after it.
tarvo_installer_suse --select-release-current --remove-component dns
expect_exit 0
rm -f /var/tmp/posts /var/tmp/held-post /tmp/qm3_zypper_output.*
touch /var/tmp/hold-post
run_installer_async --source "$url/products.inf3" --select-product-id tarvo "${SUSE_SYSTEM[@]}" \
  --select-release-current --install-component dns
run_reaches /var/tmp/held-post 60 "the post actions never started"
kill -KILL "$INSTALLER_PID"
installer_wait
rm -f /var/tmp/hold-post
expect_installed tarvo-dns 19.0-1
# What a run killed during the dry run would leave.
echo '<stream>' >/tmp/qm3_zypper_output.AbC123
: >/var/tmp/posts
tarvo_installer_suse --select-release-current --install-component dns
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_file /var/tmp/posts post
tarvo_installer_suse --select-release-current --install-component dns
expect_exit 0
expect_installed tarvo-dns 19.0-1
expect_no_repos_left
left=$(ls /tmp/qm3_zypper_output.* 2>/dev/null)
if [ -z "$left" ]; then
  _pass "no dry-run output is left"
else
  _fail "dry-run output left: $left"
fi

scenario_end

#!/usr/bin/env bash
# An operator installs on a CentOS server whose packages yum manages: the
# build for CentOS 7 declares its packages as repository metadata, so the
# installer hands its package directory to yum through a repository file of
# its own, and yum's installation script (over the yum stand-in) resolves
# and installs, upgrades and removes the packages. The repository file is
# gone after every run, a failed and an interrupted one included.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/yum.sh"
SCENARIO_PKG_DB=rpm
CENTOS=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 7 --override-os-arch x86_64)
REPO_FILE=/etc/yum.repos.d/quillomat-sources.repo

# The server's own yum, with one enabled repository of its own.
yum_standin_install
yum_system_repo "$WORK/system-repo"

# The maker's own catalog of yum: the builds need yum 3.4 at least.
server_new
PRODUCT=yum
release_new YUM_34 3.4 rpm=yes
rpm_pkg yum 3.4.3-1
component yum yum
release_end
catalog_publish
mv "$SERVER" "$WORK/yum-server"

# A release; "signed" signs its packages and has yum check them,
# "antivirus" adds a component whose package needs what no one offers.
tarvo_release() {
  local version=$1 full=$1-1 signed="" antivirus="" extra
  for extra in "${@:2}"; do
    local "$extra=yes"
  done
  release_new "TARVO_${version//./}" "$version" rpm=yes
  rpm_pkg tarvo-core "$full" file=/etc/tarvo/core.conf:core=$version
  rpm_pkg tarvo-mail "$full" requires="tarvo-core >= $version"
  component base tarvo-core
  component mail tarvo-mail xml="<requires>base</requires>"
  if [ -n "$antivirus" ]; then
    rpm_pkg tarvo-antivirus "$full" requires="tarvo-core, clamav-engine >= 1.0"
    component antivirus tarvo-antivirus xml="<requires>base</requires>"
  fi
  build_attrs 'repodata="yes"'
  if [ -n "$signed" ]; then
    yum_sign_packages "$POOL"
    build_attrs 'gpgcheck="rpm"'
    build_xml "$(tarvo_gpg_key_element "$YUM_SIGNING_KEY")"
  fi
  build_xml "<yum source=\"$WORK/yum-server/products.inf3\" minimal_version=\"3.4\"/>"
  # A preparation step the interruption below waits for.
  build_xml "<bootstrapper>$(action prep 1 '[ ! -e /var/tmp/slow-prep ] || { touch /var/tmp/prep-started; sleep 60; }')</bootstrapper>"
  release_end
  yum_release_repo
}
server_new
tarvo_release 18.0
catalog_publish
url=$(tarvo_serve "$SERVER")
tarvo_yum() {
  run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${CENTOS[@]}" "$@"
}

tarvo_yum --install-component mail
expect_exit 0
expect_output_contains "$(msg install_ok)"
# Yum itself came first, from its catalog.
expect_output_contains "$(msg process_update_yum)"
expect_installed yum 3.4.3-1
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_file /etc/tarvo/core.conf core=18.0
expect_no_file "$REPO_FILE"
# yum was asked what it offers, and its script did the work.
expect_file "$YUM_STANDIN_LOG" "yum: info --enablerepo=TARVO_180-dist"
expect_file "$YUM_STANDIN_LOG" "yum-library: enabled repositories: TARVO_180-dist system"
# Both came in one rpm transaction.
tids=$(rpm -q --qf '%{INSTALLTID}\n' tarvo-core tarvo-mail | sort -u | wc -l)
if [ "$tids" = 1 ]; then
  _pass "tarvo-core and tarvo-mail were installed in one transaction"
else
  _fail "tarvo-core and tarvo-mail came in $tids transactions" "$(rpm -q --qf '%{NAME} %{INSTALLTID}\n' tarvo-core tarvo-mail)"
fi
expect_file /usr/local/vdx/bin/yum_install "#!/usr/bin/python"
expect_log_contains "Notice: seems yum is ready to use."

# A release 18.1 comes out, its packages signed: the installed components
# go to it, and yum checks the signatures against the build's key, which
# the installer hands to rpm. Asked what it offers, yum lists the
# installed 18.0 and then the offered 18.1, and the later listing counts.
tarvo_release 18.1 signed antivirus
catalog_publish
tarvo_yum --upgrade-installed-components --debug
expect_exit 0
expect_log_contains "prepareAvailablePackagesList package found : tarvo-core-18.0-1
"
expect_log_contains "prepareAvailablePackagesList package found : tarvo-core-18.1-1
"
expect_log_lacks "prepareAvailablePackagesList failed"
expect_installed tarvo-core 18.1-1
expect_installed tarvo-mail 18.1-1
if rpm -q gpg-pubkey --qf '%{SUMMARY}\n' | grep -q "Tarvo Test Signing"; then
  _pass "the build's signing key is in rpm's keyring"
else
  _fail "the build's signing key was not imported" "$(rpm -q gpg-pubkey --qf '%{SUMMARY}\n' 2>&1)"
fi
expect_file /etc/tarvo/core.conf core=18.1
expect_no_file "$REPO_FILE"

# A requirement no repository offers: yum's dry run fails, nothing changes.
tarvo_yum --install-component antivirus
expect_exit 1
expect_output_contains "$(msg err_pkginst_yum)"
expect_not_installed tarvo-antivirus
expect_no_file "$REPO_FILE"

# The operator stops a run with Ctrl-C during the preparation step.
touch /var/tmp/slow-prep
run_installer_async --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${CENTOS[@]}" \
  --remove-component mail
run_reaches /var/tmp/prep-started 60 "the preparation step never started"
expect_file "$REPO_FILE" "baseurl=$url/18.1/pool/
enabled=0
gpgcheck=1"
kill -INT "$INSTALLER_PID"
installer_wait
expect_exit 1
expect_output_contains "$(msg user_canceled)"
expect_installed tarvo-mail 18.1-1
expect_no_file "$REPO_FILE"
rm /var/tmp/slow-prep

# The component goes: yum removes its package and leaves the core alone.
core_tid=$(rpm -q --qf '%{INSTALLTID}' tarvo-core)
tarvo_yum --remove-component mail
expect_exit 0
expect_not_installed tarvo-mail
expect_installed tarvo-core 18.1-1
if [ "$(rpm -q --qf '%{INSTALLTID}' tarvo-core)" = "$core_tid" ]; then
  _pass "tarvo-core was not touched"
else
  _fail "tarvo-core was installed again"
fi
expect_no_file "$REPO_FILE"

# The operator's own tool, from the server's repository, needs the core:
# when the base goes, yum takes the tool with it, and the dry run says so.
tarvo_make_rpm "$WORK/system-repo" site-tools 1.0-1 requires=tarvo-core >/dev/null
yum_system_repo "$WORK/system-repo"
rpm -i "$WORK/system-repo/site-tools-1.0-1.noarch.rpm" >/dev/null 2>&1
expect_installed site-tools 1.0-1
tarvo_yum --remove-component base
expect_exit 0
expect_not_installed tarvo-core
expect_not_installed site-tools
expect_log_contains "add to remove list dummy_"
expect_log_contains "site-tools-0.0"
expect_installed yum 3.4.3-1
expect_no_file "$REPO_FILE"
expect_lock_released

scenario_end

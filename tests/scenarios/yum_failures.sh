#!/usr/bin/env bash
# An operator installs on a CentOS server where yum meets trouble: a
# package download or a read of the repositories' metadata that fails
# once is tried again and the installation goes through; one that keeps failing ends the run after the retries with
# nothing changed; a transaction that rpm refuses in its test changes
# nothing; a package whose scriptlet fails stays installed, as rpm leaves
# it, but the run says it failed. Every check reads the rpm database and
# the files.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/yum.sh"
SCENARIO_PKG_DB=rpm
CENTOS=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 7 --override-os-arch x86_64)

yum_standin_install
yum_system_repo "$WORK/system-repo"

tarvo_release() {
  local version=$1 full=$1-1
  release_new "TARVO_${version//./}" "$version" rpm=yes
  rpm_pkg tarvo-core "$full" file=/etc/tarvo/core.conf:core=$version
  rpm_pkg tarvo-mail "$full" requires="tarvo-core >= $version"
  # Ships the core's configuration file as well: rpm refuses the pair.
  rpm_pkg tarvo-legacy "$full" file=/etc/tarvo/core.conf:legacy
  rpm_pkg tarvo-audit "$full" file=/etc/tarvo/audit.conf:audit postinst="echo audit setup failed >&2; exit 1"
  component base tarvo-core
  component mail tarvo-mail xml="<requires>base</requires>"
  component legacy tarvo-legacy
  component audit tarvo-audit
  build_attrs 'repodata="yes"'
  release_end
  yum_release_repo
}
server_new
tarvo_release 18.0
tarvo_release 18.1
catalog_publish
url=$(tarvo_serve "$SERVER")
tarvo_yum() {
  local release=$1
  shift
  run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-id "$release" "${CENTOS[@]}" "$@"
}
rpm_state() { rpm -qa --qf '%{NAME}-%{VERSION}-%{RELEASE}\n' | sort; }

# The first download of the packages fails; the second one goes through.
echo 1 >"$YUM_STANDIN_FAIL"/download
tarvo_yum TARVO_180 --install-component base
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_file /etc/tarvo/core.conf core=18.0
expect_log_contains "Error while preparing to install packages:"
expect_no_file "$YUM_STANDIN_FAIL"/download

# Every download fails: after the retries the run fails, nothing changed.
before=$(rpm_state)
echo 5 >"$YUM_STANDIN_FAIL"/download
tarvo_yum TARVO_180 --install-component mail --download-retry-count 2
expect_exit 1
expect_output_contains "$(msg err_pkginst_yum)"
expect_log_contains "Number of retries is exceeded."
expect_not_installed tarvo-mail
if [ "$(rpm_state)" = "$before" ]; then
  _pass "the rpm database is as it was"
else
  _fail "the rpm database changed" "$(diff <(echo "$before") <(rpm_state))"
fi
rm -f "$YUM_STANDIN_FAIL"/download

# The downloads work again, and the repositories' metadata fails twice:
# for the installer's refresh, which only logs it, and for the dry run's
# first reading, which tries again. The same request goes through.
echo 2 >"$YUM_STANDIN_FAIL"/metadata
tarvo_yum TARVO_180 --install-component mail
expect_exit 0
expect_installed tarvo-mail 18.0-1
expect_log_contains "Error while downloading packages metainfo:"
expect_no_file "$YUM_STANDIN_FAIL"/metadata

# A package whose scriptlet fails: rpm installs it all the same, and the
# run reports the failure.
tarvo_yum TARVO_180 --install-component audit
expect_exit 1
expect_output_contains "$(msg err_pkginst_yum)"
expect_log_contains "Scriptlet or other non-fatal errors occurred during transaction."
expect_installed tarvo-audit 18.0-1
expect_file /etc/tarvo/audit.conf audit
expect_installed tarvo-mail 18.0-1

# Release 18.1 together with a package that ships the same file as the
# core: rpm's test transaction refuses the whole, nothing changes.
before=$(rpm_state)
tarvo_yum TARVO_181 --install-component legacy
expect_exit 1
expect_output_contains "$(msg err_pkginst_yum)"
expect_log_contains "Fatal error during packages installation:"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_not_installed tarvo-legacy
expect_installed tarvo-audit 18.0-1
expect_file /etc/tarvo/core.conf core=18.0
if [ "$(rpm_state)" = "$before" ]; then
  _pass "the rpm database is as it was"
else
  _fail "the rpm database changed" "$(diff <(echo "$before") <(rpm_state))"
fi

expect_lock_released

scenario_end

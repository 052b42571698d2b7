#!/usr/bin/env bash
# An operator installs on an RPM system: the build for CentOS 7 is chosen
# through the operating-system overrides, its packages are downloaded from
# the update server, the program resolves their dependencies itself, and
# rpm (librpm for a change that also removes a package) installs them.
source "$(dirname "$0")/lib/scenario.sh"
SCENARIO_PKG_DB=rpm
RPM_SYSTEM=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 7 --override-os-arch x86_64)

server_new
release_new TARVO_18 18.0 rpm=yes
rpm_pkg tarvo-core 18.0-1 arch=x86_64 file=/etc/tarvo/core.conf:core=1
rpm_pkg tarvo-mail 18.0-1 requires="tarvo-core >= 18.0" file=/etc/tarvo/mail.conf:port=25
rpm_pkg tarvo-bind 9.0-1
rpm_pkg tarvo-dns 18.0-1 requires=tarvo-core obsoletes=tarvo-bind
rpm_pkg tarvo-antivirus 18.0-1 requires="tarvo-core, clamav-engine >= 1.0"
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component bind tarvo-bind
component dns tarvo-dns xml="<requires>base</requires>"
component antivirus tarvo-antivirus xml="<requires>base</requires>"
# The old DNS server may go when something conflicts with it.
build_xml '<removable_packages><package name="tarvo-bind"/></removable_packages>'
release_end
catalog_publish
url=$(tarvo_serve "$SERVER")

# The operating systems the release is built for (a text-only listing).
run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest --show-os-list \
  "${RPM_SYSTEM[@]}"
expect_exit 0
expect_output_contains "CentOS7: centos-7.build.inf3"

tarvo_installer_rpm() {
  run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${RPM_SYSTEM[@]}" "$@"
}
tarvo_installer_rpm --install-component mail --install-component bind
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-bind 9.0-1
expect_not_installed tarvo-dns
expect_file /etc/tarvo/mail.conf port=25
# The packages were downloaded into the target directory first.
expect_file /root/quintarel/18.0/pool/tarvo-mail-18.0-1.noarch.rpm

# The new DNS server replaces (obsoletes) the old one.
tarvo_installer_rpm --install-component dns --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_installed tarvo-dns 18.0-1
expect_not_installed tarvo-bind
expect_installed tarvo-mail 18.0-1

# A requirement no source offers: the program's own resolver says which.
tarvo_installer_rpm --install-component antivirus
expect_exit 1
expect_output_contains "$(msgf err_deps_resolve_build tarvo-antivirus-18.0-1.noarch)"
expect_output_contains "$(msg deps_report_head)"
expect_output_contains "$(msgf err_dep_from_pkg_unresolved tarvo-antivirus-18.0-1.noarch 'clamav-engine >= 1.0')"
expect_output_contains "$(msgf err_deps_install_build 'clamav-engine >= 1.0' tarvo-antivirus-18.0-1.noarch)"
expect_not_installed tarvo-antivirus

scenario_end

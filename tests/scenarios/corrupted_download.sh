#!/usr/bin/env bash
# A package file on the update server no longer matches the MD5 digest of
# the build file (a broken upload): the download is refused and nothing
# is installed.
source "$(dirname "$0")/lib/scenario.sh"
SCENARIO_PKG_DB=rpm
RPM_SYSTEM=(--override-os-name Linux --override-os-vendor CentOS --override-os-version 7 --override-os-arch x86_64)

server_new
release_new TARVO_18 18.0 rpm=yes
rpm_pkg tarvo-core 18.0-1
rpm_pkg tarvo-mail 18.0-1 requires=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
release_end
catalog_publish
# The file changes after the build file was written.
echo garbage >>"${PKG_FILE[tarvo-mail]}"
url=$(tarvo_serve "$SERVER")

run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${RPM_SYSTEM[@]}" \
  --install-component mail
expect_exit 1
# The digest is checked on the download, before it takes the file's place.
expect_output_contains "$(msgf err_mk5check /root/quintarel/18.0/pool/tarvo-mail-18.0-1.noarch.rpm)"
expect_not_installed tarvo-mail
expect_not_installed tarvo-core
# The broken download never takes the place of the package file, nor
# stays beside it.
expect_no_file /root/quintarel/18.0/pool/tarvo-mail-18.0-1.noarch.rpm
expect_no_file /root/quintarel/18.0/pool/tarvo-mail-18.0-1.noarch.rpm.tmp

run_installer --source "$url/products.inf3" --select-product-id tarvo --select-release-latest "${RPM_SYSTEM[@]}" \
  --install-component mail --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_error error_class=system "error_message~=$(msgf err_mk5check /root/quintarel/18.0/pool/tarvo-mail-18.0-1.noarch.rpm)"

scenario_end

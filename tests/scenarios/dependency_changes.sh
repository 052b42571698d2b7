#!/usr/bin/env bash
# Package dependencies reach beyond the components an operator chose: the
# listing shows every package that goes, and the run names the components
# that come along or go with them.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
build_attrs 'uninstall_support="true"'
deb tarvo-core 18.0-1
deb tarvo-spam 18.0-1 depends=tarvo-core
deb tarvo-mail 18.0-1 depends="tarvo-core, tarvo-spam" conflicts=tarvo-dns
deb tarvo-dns 18.0-1 depends=tarvo-core
deb tarvo-dns-tools 18.0-1 depends=tarvo-dns
component base tarvo-core
component spam tarvo-spam description="Spam filter" xml="<requires>base</requires>"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>"
component dns tarvo-dns description="DNS server" xml="<requires>base</requires>"
component dnstools tarvo-dns-tools description="DNS tools" xml="<requires>dns</requires>"
release_end
catalog_publish

preinstall tarvo-core tarvo-dns tarvo-dns-tools

# Removing DNS takes its tools along: the listing shows both removals.
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --remove-component dns \
  --show-packages
expect_exit 0
expect_output_contains "[R] tarvo-dns-18.0-1"
expect_output_contains "[R] tarvo-dns-tools-18.0-1"
expect_output_lacks "$(msg packages_no_reqpackages)"
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --remove-component dns \
  --show-packages --enable-xml-output
expect_xml "packages/system_packages" remove_num=2
expect_xml "packages/system_packages/package[@name='tarvo-dns-tools']" action=remove
expect_installed tarvo-dns 18.0-1

# Mail pulls in the spam filter and pushes DNS out.
tarvo_installer --install-component mail
expect_exit 0
expect_output_contains "$(msg added_comps_by_deps) 'spam'"
expect_output_contains "$(msg removed_comps_by_deps)"
expect_output_contains "DNS server (dns)"
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-spam 18.0-1
expect_not_installed tarvo-dns

scenario_end

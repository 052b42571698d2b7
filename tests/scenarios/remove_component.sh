#!/usr/bin/env bash
# An operator removes one installed component; the others stay.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
build_attrs 'uninstall_support="true"'
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1 depends=tarvo-core postrm='echo "$1" >>/var/tmp/dns-postrm'
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns xml="<requires>base</requires>"
release_end
catalog_publish

preinstall tarvo-core tarvo-mail tarvo-dns

# In XML form, in the foreground.
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --remove-component dns \
  --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_not_installed tarvo-dns
# Removed through the package manager, with the package's own scripts.
expect_file /var/tmp/dns-postrm remove
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-core 18.0-1

scenario_end

#!/usr/bin/env bash
# A pre-install examination of the component finds a critical problem
# (exit code 2): the run stops before any package is touched and shows
# what the checker said.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>$(examine pre_install 'Port 25 check' checks/port25.sh)"
component dns tarvo-dns xml="$(examine pre_install 'Resolver check' checks/resolver.sh)"
release_file checks/port25.sh '#!/bin/sh
echo "port 25 is taken by another mail server" >&2
exit 2'
# A warning only (exit code 1): the installation goes on.
release_file checks/resolver.sh '#!/bin/sh
echo "no secondary resolver" >&2
exit 1'
release_end
catalog_publish

tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg examine_perform)"
expect_output_contains "$(msg examine_unpassed)
Port 25 check
  port 25 is taken by another mail server"
expect_not_installed tarvo-mail
expect_not_installed tarvo-core
expect_no_file "$APT_LIST"

# A warning does not stop the run; in XML form.
tarvo_installer --install-component dns --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_installed tarvo-dns 18.0-1

scenario_end

#!/usr/bin/env bash
# A component needs a package that no source offers: the run stops before
# anything is installed, says why, and exits with 1.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends="tarvo-core, tarvo-antivirus (>= 2.0)"
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
release_end
catalog_publish

tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg err_installation_stopped)"
expect_output_contains "$(msg err_installation_stopped_apt_error)"
expect_output_contains "tarvo-mail : Depends: tarvo-antivirus (>= 2.0) but it is not installable"
expect_output_contains "$(msg error_sys_stable)"
expect_not_installed tarvo-mail
expect_not_installed tarvo-core
expect_no_file "$APT_LIST"

tarvo_installer --install-component mail --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_error "error_message~=tarvo-antivirus (>= 2.0)"
expect_not_installed tarvo-mail

scenario_end

#!/usr/bin/env bash
# The operator holds a package in the installer's rc file: an upgrade that
# would replace it stops before anything changes.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
release_end
catalog_publish
preinstall tarvo-core tarvo-mail

release_new TARVO_18_5 18.5
deb tarvo-core 18.5-1
deb tarvo-mail 18.5-1 depends="tarvo-core (>= 18.5)"
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
release_end
catalog_publish

mkdir -p /root/.config
echo 'HOLD_PACKAGES = "tarvo-mail"' >/root/.config/.didevovuzer

tarvo_installer --upgrade-installed-components
expect_exit 1
expect_output_contains "$(msgf err_hold_replace tarvo-mail-18.0-1.all)"
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-core 18.0-1
expect_no_file "$APT_LIST"

tarvo_installer --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=error "error_message~=$(msgf err_hold_replace tarvo-mail-18.0-1.all)"
expect_installed tarvo-mail 18.0-1

scenario_end

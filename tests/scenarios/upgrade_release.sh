#!/usr/bin/env bash
# An operator runs release 18.0, the update server publishes 18.5, and the
# installed components are upgraded to it.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends="tarvo-core (>= 18.0)"
deb tarvo-dns 18.0-1
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns
release_end
catalog_publish
preinstall tarvo-core tarvo-mail

release_new TARVO_18_5 18.5
deb tarvo-core 18.5-1
deb tarvo-mail 18.5-1 depends="tarvo-core (>= 18.5)"
deb tarvo-dns 18.5-1
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns
release_end
catalog_publish

# The release listing offers the new one as an update of the installed one.
run_installer --source "$SOURCE" --select-product-id tarvo --show-releases --enable-xml-output
expect_exit 0
expect_xml . status=ok
expect_xml ".//release[@id='TARVO_18_5']" action=update
expect_xml ".//release[@id='TARVO_18']" action=up2date

tarvo_installer --upgrade-installed-components --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=ok
expect_installed tarvo-core 18.5-1
expect_installed tarvo-mail 18.5-1
# Only what was installed is upgraded.
expect_not_installed tarvo-dns
expect_no_file "$APT_LIST"

scenario_end

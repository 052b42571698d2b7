#!/usr/bin/env bash
# An operator installs one component of the latest release from a local
# update-server directory; the component it requires comes along.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1 file=/etc/tarvo/core.conf:core=1
deb tarvo-mail 18.0-1 depends="tarvo-core (>= 18.0)" file=/etc/tarvo/mail.conf:port=25
deb tarvo-dns 18.0-1
component base tarvo-core description="Core"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>"
component dns tarvo-dns description="DNS server"
release_end
catalog_publish

tarvo_installer --install-component mail
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-core 18.0-1
expect_not_installed tarvo-dns
expect_file /etc/tarvo/mail.conf "port=25"
# The run's APT source is gone with the run.
expect_no_file "$APT_LIST"
expect_lock_released

# The same request again finds nothing to do; in XML form (in the
# foreground) the document tells the result.
tarvo_installer --install-component mail --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_output_contains "$(msg components_allready_installed)"

scenario_end

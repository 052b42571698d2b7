#!/usr/bin/env bash
# An operator installs every component of the latest release, in XML form.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1
deb tarvo-web 18.0-1 depends="tarvo-core, tarvo-dns"
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns
component web tarvo-web xml="<requires>base</requires><requires>dns</requires>"
release_end
catalog_publish

tarvo_installer --install-everything --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
for p in tarvo-core tarvo-mail tarvo-dns tarvo-web; do
  expect_installed $p 18.0-1
done

# The component listing now shows each as installed.
tarvo_installer --show-components --enable-xml-output
expect_exit 0
expect_xml . status=ok
expect_xml ".//component[@id='web']" action=up2date

scenario_end

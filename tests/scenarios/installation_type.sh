#!/usr/bin/env bash
# An operator installs the product by a predefined installation type.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns xml="<requires>base</requires>"
build_xml '<installation_types>
  <type name="Typical" description="Typical set"><component>base</component><component>mail</component></type>
  <type name="Minimal" description="The core only"><component>base</component></type>
</installation_types>'
release_end
catalog_publish

# The types on offer, as a listing document.
tarvo_installer --show-installation-types --enable-xml-output
expect_exit 0
expect_xml . status=ok
expect_xml "products/product[@id='tarvo']/installation_types/type[@name='Typical']" "description=Typical set"
expect_xml "products/product/installation_types/type[@name='Minimal']" "description=The core only"

tarvo_installer --installation-type Typical
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_installed tarvo-mail 18.0-1
expect_not_installed tarvo-dns

# A type is for a product not installed yet. (An installation type is no
# install command of the XML document: its status has no "install_" prefix.)
tarvo_installer --installation-type Minimal --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=error error_class=user "error_message~=$(msg err_no_inst_types)"

scenario_end

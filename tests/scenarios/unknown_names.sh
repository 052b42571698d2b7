#!/usr/bin/env bash
# An operator mistypes a component or package name: the run names what it
# did not find and fails before anything changes.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
build_attrs 'uninstall_support="true"'
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
component dns tarvo-dns xml="<requires>base</requires>"
release_end
catalog_publish

preinstall tarvo-core tarvo-dns

# One known and one mistyped name: nothing is installed.
tarvo_installer --install-component mail --install-component mial
expect_exit 1
expect_output_contains "$(msgf err_comp_notavail "'mial'")"
expect_output_lacks "$(msg components_allready_installed)"
expect_not_installed tarvo-mail

# In XML form the document carries the error.
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --remove-component dnss \
  --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_error error_class=user "error_message~=$(msgf err_comp_notavail "'dnss'")"
expect_installed tarvo-dns 18.0-1

run_installer --source "$SOURCE" --select-product-id tarvo --remove-package tarvo-dnss
expect_exit 1
expect_output_contains "$(msgf err_no_package "'tarvo-dnss'")"
expect_output_lacks "$(msg err_no_installed_product)"
expect_installed tarvo-dns 18.0-1

scenario_end

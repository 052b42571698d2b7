#!/usr/bin/env bash
# The update server does not answer: the run ends at once with the
# catalog error, changes nothing, and leaves no lock behind.
source "$(dirname "$0")/lib/scenario.sh"

# A port on which nobody listens: a server, stopped again.
server_new
url=$(tarvo_serve "$SERVER")
tarvo_repo_cleanup
SOURCE=$url/products.inf3

tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg err_read_prodsinfo)"
expect_output_contains "products.inf3"
expect_no_file "$APT_LIST"
expect_lock_released

tarvo_installer --install-component mail --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_error error_class=repository "error_message~=$(msg err_read_prodsinfo)"

# A local directory without a catalog fails the same way.
SOURCE=$WORK/nowhere/products.inf3
tarvo_installer --show-releases --enable-xml-output
expect_exit 0
expect_xml . status=error "error_message~=$(msg err_read_prodsinfo)"

scenario_end

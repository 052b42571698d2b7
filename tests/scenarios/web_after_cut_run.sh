#!/usr/bin/env bash
# The command line is killed during the product's post actions; the operator
# then opens the web interface. The product choice goes through (an
# installation type sent for the product that is now installed included),
# and the installation finishes the cut run: the post action that never ran
# runs once, and nothing of the cut run is left.
source "$(dirname "$0")/lib/scenario.sh"

RUN_RECORD=/var/quintarel/installer-run
hold_install

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
build_xml "<bootstrapper>$(action post 1 'echo post1 >>/var/tmp/actions')$(
  action post 2 '/var/tmp/hold post; echo post2 >>/var/tmp/actions')</bootstrapper>"
release_end
catalog_publish

touch /var/tmp/hold-post
run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest --install-everything
run_reaches /var/tmp/held-post 120 "the command line never reached the post actions" &&
  _pass "the command line reached its second post action"
kill -KILL "$INSTALLER_PID"
installer_wait
expect_exit 137
rm -f /var/tmp/hold-post
expect_installed tarvo-core 18.0-1

web_start --source "$SOURCE"
web_command get_releases_list 'session_id="s1"'
expect_xml "products/product/releases/release" id=TARVO_18
expect_xml "products/product" current_version=18.0
web_command product_selection "" \
  '<products><product id="tarvo" release_id="TARVO_18" installation_type="Full"/></products>'
expect_xml . status=ok
web_wait_finished 180
expect_xml "products/product/progress" status=completed
web_command get_log 'size="1000000"'
expect_output_contains "$(msgf run_cut_short_resumed "tarvo 18.0" "" | sed 's/ (at the .*//')"
web_stop
expect_exit 0

# The first post action had run before the kill; neither runs twice.
expect_ran_once "" post1 post2
expect_no_file "$RUN_RECORD"
expect_last_run_finished
expect_lock_released
scenario_end

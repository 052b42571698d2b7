#!/usr/bin/env bash
# A web installation from an update server that asks for a password ends
# while the operator still looks at its final page: the run's APT list, its
# keyring and the file with the source's password are gone by then, and so
# is the run's record. The operator closes the window (the web interface is
# killed); the next command-line run finds no cut-short installation.
source "$(dirname "$0")/lib/scenario.sh"

RUN_RECORD=/var/quintarel/installer-run
APT_LEFTOVERS="$APT_LIST /etc/apt/auth.conf.d/50xa_quillomat.conf /etc/apt/keyrings/50xa_quillomat-*"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1 postinst="ls $APT_LEFTOVERS >/var/tmp/during-job 2>&1"
deb tarvo-dns 18.0-1
component base tarvo-core description="Core"
component dns tarvo-dns description="DNS server"
release_end
catalog_publish
url=$(tarvo_serve "$SERVER")

web_start --source "${url/http:\/\//http://bob:Pw-s3cret@}/products.inf3"
web_command get_releases_list 'session_id="s1"'
web_command product_selection "" \
  '<products><product id="tarvo" release_id="TARVO_18" installation_type="Custom"/></products>'
web_command component_selection "" \
  '<products><product id="tarvo"><components><component id="base" state="install"/></components></product></products>'
expect_xml . status=ok
web_wait_finished 180
expect_xml "products/product/progress" status=completed
# While the job ran, the package manager had the run's sources.
expect_file /var/tmp/during-job "$APT_LIST"
expect_file /var/tmp/during-job /etc/apt/auth.conf.d/50xa_quillomat.conf
expect_file /var/tmp/during-job /etc/apt/keyrings/50xa_quillomat-
left=$(ls $APT_LEFTOVERS 2>/dev/null)
if [ -z "$left" ]; then
  _pass "the final page is open and the run's APT files are gone"
else
  _fail "the finished job left APT files behind" "$left"
fi
expect_no_file "$RUN_RECORD"

kill -KILL "$INSTALLER_PID"
installer_wait
run_installer --source "$SERVER/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component dns
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_output_lacks "$(msgf run_cut_short_resumed "tarvo 18.0" "" | sed 's/ (at the .*//')"
expect_installed tarvo-dns 18.0-1

scenario_end

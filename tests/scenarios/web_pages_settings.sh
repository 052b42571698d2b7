#!/usr/bin/env bash
# An operator's settings in a browser: the web interface starts on the
# official server, which cannot be reached from here; the preferences page
# saves a mirror, from which a product is installed, and a cancel during
# apt-get stops the run and puts the APT configuration back. Started again
# with a source of its own, the installer keeps that source locked: the
# page shows it so and saves only the proxy, refusing a bad port with the
# installer's message.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/browser.sh"

# The official server cannot be reached from here: the pauses before its
# retries are not what this session shows.
export TARVO_DOWNLOAD_TEST_TIMES=pause=0

server_new
release_new TARVO_18 18.0
# The package's post-installation step holds while /var/tmp/hold-postinst
# is there, so that the cancel finds apt-get at work.
deb tarvo-core 18.0-1 postinst='touch /var/tmp/postinst-started; while [ -e /var/tmp/hold-postinst ]; do sleep 0.1; done; touch /var/tmp/postinst-finished'
component base tarvo-core description="Core"
release_end
catalog_publish
MIRROR=$(tarvo_serve "$SERVER")
echo "# the operator's own sources" >/etc/apt/sources.list.d/operator.list

web_ui_start --download-retry-count 1
browse open "/?secret=$WEB_SECRET" -- open /preferences.html -- text "$(msg web_product_source)" -- shot preferences \
  -- choose "#srctype" mirror -- fill "#mirror_url_field" "$MIRROR/products.inf3" -- submit "#save_button" \
  -- url summary.html -- text Tarvo -- shot summary_from_mirror
web_command get_preferences
expect_xml "preferences/source" type=mirror
expect_xml "preferences/source/mirror" "src=$MIRROR/products.inf3"

# The whole product at once; the operator cancels while apt-get works.
touch /var/tmp/hold-postinst
browse open /iup.html -- tick "#checker_tarvo" -- choose "#itypes_tarvo" Full -- submit "#submitProds" \
  -- url install_progress.html
run_reaches /var/tmp/postinst-started 120 "the installation never reached the package's post-installation step" &&
  _pass "apt-get runs the package's post-installation step"
expect_file "$APT_LIST" "18.0/pool"
browse open /cancel.html -- text "Cancel anyway?" -- shot cancel -- submit "#confirm_button"
expect_no_file /var/tmp/postinst-finished
web_wait_finished 30
expect_xml "products/product/progress" status=failed
browse open /log.html -- fetch /log.html "$WORK/log.txt"
expect_file "$WORK/log.txt" "$(msg user_canceled)"
web_stop
expect_exit 0
expect_no_file "$APT_LIST"
expect_file /etc/apt/sources.list.d/operator.list "the operator's own sources"

# A source given on the command line stays: the controls are locked, a
# port that is no port is refused with what a port is, a proxy is saved.
# The start finishes the package the cancel left half configured.
rm -f /var/tmp/hold-postinst
rm -rf "$BROWSER_STATE"
WEB_SECRET=""
web_ui_start --download-retry-count 1 --source "$MIRROR/products.inf3"
browse open "/?secret=$WEB_SECRET" -- open /preferences.html -- text "$(msg web_field_locked_by_vendor)" \
  -- shot preferences_locked -- tick "#use_proxy" -- fill "#proxy_host" proxy.test -- fill "#proxy_port" 80a \
  -- submit "#save_button" -- text "$(msgf err_proxy_port_arg 80a proxy.test | head -1)" -- shot preferences_bad_port \
  -- open /preferences.html -- tick "#use_proxy" -- fill "#proxy_host" proxy.test -- fill "#proxy_port" 3128 \
  -- submit "#save_button" -- url summary.html
web_command get_preferences
expect_xml "preferences/source" type=mirror locked=true locked_by=command_line
expect_xml "preferences/source/mirror" "src=$MIRROR/products.inf3"
expect_xml "preferences/proxy" use=true host=proxy.test port=3128
web_stop
expect_exit 0
expect_lock_released
scenario_end

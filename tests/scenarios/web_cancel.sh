#!/usr/bin/env bash
# Web sessions that go wrong: the catalog cannot be read when the web
# interface starts, then the build file of the chosen release stalls, and
# later the operator cancels an installation while apt-get works; the back
# end keeps serving and puts the package manager's configuration back.
source "$(dirname "$0")/lib/scenario.sh"

# The official server cannot be reached from here: the pauses before its
# retries are not what this session shows, nor how long a stalled build
# file is waited for.
export TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=1

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1 postinst='touch /var/tmp/postinst-started; sleep 60; touch /var/tmp/postinst-finished'
component base tarvo-core description="Core"
release_end
catalog_publish
echo "# the operator's own sources" >/etc/apt/sources.list.d/operator.list

# The first catalog read fails before any page asked (the official server
# cannot be reached from here): the back end stays up and answers the
# failure to the first page that needs the catalog.
web_start --download-retry-count 1
web_command ping
expect_xml . status=ok
web_command get_releases_list
expect_xml . status=error error_class=internal
# The build file of the chosen release stalls twice: the choice names the
# source; once the server is healthy again, the releases and the next
# choice fetch the file anew.
stalling_server_start
web_command set_preferences "" "<preferences><source type=\"mirror\"><mirror src=\"$HTTP_SOURCE\"/><target path=\"$WORK/target\"/></source></preferences>"
expect_xml . status=ok
web_command get_releases_list
expect_xml "products/product/releases/release" id=TARVO_18
touch /var/tmp/cut-build
custom='<products><product id="tarvo" release_id="TARVO_18" installation_type="Custom"/></products>'
web_command product_selection "" "$custom"
expect_xml . status=error "error_message~=$(msgf err_source_stalled_body "${HTTP_SOURCE%products.inf3}" 1)"
rm -f /var/tmp/cut-build
web_command get_releases_list
expect_xml "products/product/releases/release" id=TARVO_18
web_command product_selection "" "$custom"
expect_xml . status=ok
web_command get_current_page
expect_xml page id=components
kill "$STALL_PID" 2>/dev/null

# Another source on the preferences page starts over.
web_command set_preferences "" "<preferences><source type=\"local\"><source path=\"$SOURCE\"/><target path=\"$WORK/target\"/></source></preferences>"
expect_xml . status=ok
web_command get_releases_list
expect_xml "products/product/releases/release" id=TARVO_18

# The full installation type needs no page of its own: the installation
# starts at once.
web_command product_selection "" \
  '<products><product id="tarvo" release_id="TARVO_18" installation_type="Full"/></products>'
expect_xml . status=ok
web_command get_current_page
expect_xml page id=installation
run_reaches /var/tmp/postinst-started 120 "the installation never reached the package's post-installation step" &&
  _pass "apt-get runs the package's post-installation step"
expect_file "$APT_LIST" "$SERVER/18.0/pool"
# Nothing may change the session while the job runs.
web_command clear
expect_xml . status=bad_page
web_command exit
expect_xml . status=error "error_message~=Background job is active"

started=$SECONDS
web_command cancel
expect_xml . status=ok
if [ $((SECONDS - started)) -lt 25 ]; then _pass "the cancel was answered in time"; else _fail "cancel took $((SECONDS - started))s"; fi
expect_no_file /var/tmp/postinst-finished
web_wait_finished 30
expect_xml "products/product/progress" status=failed
web_command get_log 'size="1000000"'
expect_xml log "text~=$(msg user_canceled)"

# The end is reported, then the session starts afresh; when the web
# interface ends, the run's APT source goes and the operator's own stays.
web_command get_releases_list
expect_xml "products/product/releases/release" id=TARVO_18
web_stop
expect_exit 0
expect_no_file "$APT_LIST"
expect_file /etc/apt/sources.list.d/operator.list "the operator's own sources"
expect_lock_released

scenario_end

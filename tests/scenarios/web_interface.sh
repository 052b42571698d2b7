#!/usr/bin/env bash
# An operator's web session without a browser: the installer runs as the web
# interface and a small client asks its back end over the socket, page by
# page, as the web-server child does: the releases, the components, the
# settings, the installation in the background, its progress and log.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 params=/etc/tarvo-install.params
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1
component base tarvo-core description="Core"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>$(examine pre_install 'Port 25 check' checks/port25.sh)" settings='<settings>
  <setting id="mail_port" type="integer" min="1" max="65535" default-value="25"><name>SMTP port</name></setting>
  <setting id="mail_admin_password" type="password"><name>Administrator password</name></setting>
</settings>'
component dns tarvo-dns description="DNS server"
release_file checks/port25.sh '#!/bin/sh
echo "port 25 is taken by another mail server" >&2
exit 2'
build_xml "<bootstrapper>$(action post 1 'cp /etc/tarvo-install.params /var/tmp/params.seen')</bootstrapper>"
release_end
catalog_publish

web_start --source "$SOURCE" --debug
web_command ping
if [ "$OUT" = '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><quillomat status="ok" />' ]; then
  _pass "ping answers ok"
else
  _fail "ping answers: $OUT"
fi

web_command get_releases_list 'session_id="s1"'
expect_xml . status=ok
expect_xml "products/product" id=tarvo name=Tarvo
expect_xml "products/product/releases/release" id=TARVO_18 version=18.0
expect_xml "products/product/releases/release/installation_types/type[@name='Custom']"
expect_xml "products/product/releases/release/installation_types/type[@name='Full']"

web_command get_product_icon 'prod_id="nothing" enabled="true"'
expect_xml . status=error "error_message~=nothing"

# A source without a type is refused field by field; nothing changes.
web_command set_preferences "" '<preferences><source type=""><target path="/tmp"/></source></preferences>'
expect_xml . status=bad_values
expect_xml "preferences/source/error" "text~=Attribute 'type' is empty"
# The source given on the command line is locked: another one is refused.
web_command set_preferences "" '<preferences><source type="tarvo"><target path="/tmp"/></source></preferences>'
expect_xml . status=error "error_message~=cannot be changed here"
web_command get_preferences
expect_xml "preferences/source" type=local locked=true
expect_xml "preferences/source/source" "path=$SOURCE"

# A release the catalog does not have is refused.
web_command product_selection "" '<products><product id="tarvo" release_id="TARVO_99"/></products>'
expect_xml . status=error error_class=user "error_message~=TARVO_99"

# The custom installation type leads to the components page.
web_command product_selection "" \
  '<products><product id="tarvo" release_id="TARVO_18" installation_type="Custom"/></products>'
expect_xml . status=ok
web_command get_components_list
expect_xml "products/product/components/component[@id='mail']" markedForInstall=false installed=false
expect_xml "products/product/components/component[@id='dns']" markedForInstall=false
select_mail='<products><product id="tarvo"><components><component id="base" state="install"/><component id="mail" state="install"/></components></product></products>'
web_command component_selection "" "$select_mail"
if _contains "$OUT" 'status="warning"'; then
  # What the selection pulls in is shown once; the same selection again
  # confirms it.
  expect_xml "dependencies_info"
  web_command component_selection "" "$select_mail"
fi
expect_xml . status=ok
web_command get_current_page
expect_xml page id=examine

# The examination found a problem: the page shows it until the operator
# chooses to go on regardless.
web_command get_pre_examine
expect_xml examine first_installation=true
expect_xml "examine/warnings/warning" "name=Port 25 check"
expect_xml "examine/warnings/warning/error" "text~=port 25 is taken by another mail server"
web_command set_pre_examine "" '<examine ignore="false"/>'
expect_xml . status=warning
expect_xml "examine/warnings/warning" "name=Port 25 check"
web_command set_pre_examine "" '<examine ignore="true"/>'
expect_xml . status=ok
web_command get_current_page
expect_xml page id=params

# The settings page: the default shows, a password never does.
web_command get_components_settings
expect_xml "products/product/components/component[@id='mail']/settings/setting[@id='mail_port']" value=25 type=integer
expect_xml "products/product/components/component[@id='mail']/settings/setting[@id='mail_admin_password']" value=
params='<products><product id="tarvo"><settings><setting id="mail_port" value="99999"/><setting id="mail_admin_password" value="Zx9-secret"/></settings></product></products>'
web_command set_component_params "" "$params"
expect_xml . status=bad_values
expect_xml ".//setting[@id='mail_port']" value=99999
expect_xml ".//setting[@id='mail_admin_password']" value=
# The password field comes back empty; sent empty, the value given before
# stays.
web_command set_component_params "" "$(printf '%s' "$params" | sed 's/99999/2525/; s/Zx9-secret//')"
expect_xml . status=ok
web_command get_current_page
expect_xml page id=installation

# A client that hangs up half-way, one that sends no frame, a frame too
# large and fifty clients at once leave the back end serving.
"$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" half
OUT=$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" garbage)
expect_xml . status=error
OUT=$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" big $((2 * 1024 * 1024)))
expect_xml . status=error
answered=$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" parallel 50 '<request><command value="ping"/></request>')
if [ "$answered" = 50 ]; then _pass "50 clients at once answered"; else _fail "$answered of 50 clients answered"; fi
web_command ping
expect_xml . status=ok

web_wait_finished 180
expect_xml "products/product/progress" status=completed
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-core 18.0-1
expect_not_installed tarvo-dns
# The settings of the page reached the packages.
expect_file /var/tmp/params.seen 'mail_port="2525"'
expect_file /var/tmp/params.seen 'mail_admin_password="Zx9-secret"'
# The progress page shows the installation's messages, not the back end's
# trouble with other clients.
web_command get_progress
expect_xml console "text~=Installation started in background"
expect_output_lacks "request dropped"
web_command get_log 'size="1000000"'
expect_xml . status=ok
expect_output_contains "Installation started in background"
# The debug log holds every request and answer, the password masked.
expect_log_contains "DEBUG: web_ui: command arrives:"
expect_log_contains 'answer sent: <quillomat status="bad_values">'
if grep -q Zx9-secret "$LOG_FILE"; then
  _fail "the password was written into the log" "$(grep -n Zx9-secret "$LOG_FILE" | head -5)"
else
  _pass "the password is not in the log"
fi

# The end was reported: the next list starts the session afresh and shows
# the release installed.
web_command get_releases_list
expect_xml "products/product" current_version~=18.0
web_command get_components_for_update
expect_xml ".//component[@id='mail']" installed=true
expect_xml ".//component[@id='dns']" installed=false
web_stop
expect_exit 0
# Without a certificate the address is a plain http one on port 8447.
expect_stderr_contains "Please visit http://"
expect_stderr_contains ":8447/ in your browser."
expect_no_file "$WEB_SOCKET"
expect_lock_released
# The session's installation succeeded and it ended cleanly: so says the
# status of the last run.
expect_last_run_finished

scenario_end

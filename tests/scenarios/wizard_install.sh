#!/usr/bin/env bash
# An operator installs a product in the text wizard from a local update
# server: a component that needs another, a choice in a radio group, a
# password setting, the package list in less, a new kernel refused once.
# A second session removes the component again; a third one fails in
# apt-get while a new build is published, and the operator declines to
# install it. The command line, given the same choice, leaves the same
# packages as the wizard.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/console.sh"

server_new
release_new TARVO_18 18.0 params=/etc/tarvo-install.params
BUILD_FILE=$REL_DIR/debian-$BUILD_OS_VERSION.build.inf3
deb tarvo-core 18.0-1
# The product brings a system kernel of its own (named as RPM systems
# name theirs).
deb kernel 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
# The DNS server's script fails; it also stands in for the maker, who
# publishes a changed build while the packages are being installed.
deb tarvo-dns 18.0-1 depends=tarvo-core \
  postinst="echo '<!-- rebuilt -->' >>$BUILD_FILE; echo 'dns: zone files missing' >&2; exit 1"
deb tarvo-postfix 18.0-1
deb tarvo-exim 18.0-1
component base "tarvo-core kernel" description="Core"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>" settings='<settings>
  <setting id="mail_admin_password" type="password"><name>Administrator password</name></setting>
</settings>'
component dns tarvo-dns description="DNS server" xml="<requires>base</requires>"
component postfix tarvo-postfix description="Postfix"
component exim tarvo-exim description="Exim"
build_xml '<component_groups><group name="mta" description="Mail transfer agent" type="radio"><component name="postfix"/><component name="exim"/></group></component_groups>'
# A run without settings to hand over writes no parameters file.
build_xml "<bootstrapper>$(action post 1 'test ! -e /etc/tarvo-install.params || cp /etc/tarvo-install.params /var/tmp/params.seen')</bootstrapper>"
build_attrs 'uninstall_support="true"'
release_end
catalog_publish

# From the welcome page through the source on the local medium to the
# release page.
wizard_to_releases() {
  console_start --no-clear
  console_wait "$(msg hello_page_hdr)"
  console_type N
  console_wait "$(msg source_page_hdr)"
  console_type S
  console_wait "(1) Local medium"
  console_type 1
  console_wait "$(msg source_enter_path)"
  console_type "$SERVER"
  console_wait "$(msg source_product_source)$(msg source_from_local)"
  console_type N
}

# First session: a fresh installation.
wizard_to_releases
console_wait "1. [ ] Tarvo"
console_type 1
console_wait "2. (*) Tarvo 18.0 (stable)"
console_type N
console_wait "$(msg ask_customer_feedback | head -1)"
console_type ""
console_wait "$(msg insttypes_page_body)"
console_type L
# Everything is preselected; the operator starts from nothing.
console_wait "$(msg components_page_hdr1)Tarvo"
console_wait " 2. [*] Mail server"
console_type D
console_wait " 2. [ ] Mail server"
console_type 2
# The mail server needs the core: asked, and taken along on yes.
console_wait "$(msg components_toggle_also)"
console_wait "base"
console_type Y
console_wait " 1. [*] Core"
console_wait " 2. [*] Mail server"
console_wait " 3. [ ] DNS server"
console_wait " 5. ( ) Exim"
console_type 5
console_wait " 5. (*) Exim"
console_wait " 4. ( ) Postfix"
console_type N
console_wait "$(msg options_page_hdr)"
console_type N
console_wait "Administrator password"
console_type "Wz7-secret"
console_wait "$(msg retype_password)"
console_type "Wz7-secret"
console_wait "$(msgf options_page_body5 'Mail server' | sed -n 2p)"
console_type N
console_wait "$(msg packages_page_hdr)"
console_wait "There are 4 packages required"
console_wait "$(msg packages_install_kernel)"
# S shows the list in less; q comes back to the page.
console_type S
console_wait "Use arrow keys for navigation and 'q' to return to installer"
console_key q
console_wait "$(msg packages_page_hdr)"
# A new kernel is asked for; a refusal leads back to the page.
console_type N
console_wait "$(msg kernel_update_question | head -1)"
console_type N
console_wait "$(msg packages_page_hdr)"
console_type N
console_wait "$(msg kernel_update_question | head -1)"
console_type Yes
console_end
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-core 18.0-1
expect_installed kernel 18.0-1
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-exim 18.0-1
expect_not_installed tarvo-postfix
expect_not_installed tarvo-dns
# The password reaches the packages and nothing else.
expect_file /var/tmp/params.seen 'mail_admin_password="Wz7-secret"'
expect_output_lacks Wz7-secret
expect_log_lacks Wz7-secret
if grep -qs Wz7-secret "$OPTIONS_INI"; then
  _fail "options.ini keeps the password"
else
  _pass "options.ini lacks the password"
fi
expect_no_file "$APT_LIST"
expect_lock_released
WIZARD_SET=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'tarvo*' | grep '^ii')

# Second session: the release is installed; the mail server goes, the rest
# stays.
wizard_to_releases
console_wait "2. (*) Tarvo 18.0 (currently installed)"
console_type N
console_wait " 2. [=] Mail server"
console_type 2
console_wait " 2. [X] Mail server"
console_type N
console_wait "$(msg packages_page_hdr)"
console_type N
console_end
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_not_installed tarvo-mail
expect_installed tarvo-core 18.0-1
expect_installed tarvo-exim 18.0-1
expect_lock_released

# Third session: the DNS server's package fails to configure, and the
# maker publishes a new build meanwhile. The wizard reports the failure
# and asks whether to install the new build; the operator says no.
wizard_to_releases
console_wait "2. (*) Tarvo 18.0 (currently installed)"
console_type N
console_wait " 3. [ ] DNS server"
console_type 3
console_wait " 3. [*] DNS server"
console_type N
console_wait "$(msg packages_page_hdr)"
console_type N
console_wait "$(msg err_debinstall)"
console_wait "$(msg new_build_avail)"
console_wait "$(msg install_again | tail -1)"
console_type N
console_end
expect_exit 1
expect_log_contains "dns: zone files missing"
expect_not_installed tarvo-dns
expect_installed tarvo-core 18.0-1
expect_installed tarvo-exim 18.0-1
expect_no_file "$APT_LIST"
expect_lock_released

# The command line, given the first session's choice on a system without
# the product, installs the same packages.
dpkg -P $(dpkg-query -W -f='${Package}\n' 'tarvo*') >"$WORK/purge.log" 2>&1 || cat "$WORK/purge.log" >&2
tarvo_installer --install-component mail --install-component exim --set-option mail_admin_password=Wz7-secret
expect_exit 0
COMMAND_LINE_SET=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Version}\n' 'tarvo*' | grep '^ii')
if [ "$COMMAND_LINE_SET" = "$WIZARD_SET" ]; then
  _pass "the command line installs what the wizard installed"
else
  _fail "the command line and the wizard installed different packages" \
    "$(diff <(echo "$WIZARD_SET") <(echo "$COMMAND_LINE_SET"))"
fi
scenario_end

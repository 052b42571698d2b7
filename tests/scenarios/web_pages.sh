#!/usr/bin/env bash
# An operator installs two components in a browser, from the summary
# through the component selection, the examination that warns, the
# settings and the progress page, downloads the log, then removes one
# component the same way. The catalog's texts carry markup: every page shows
# it as text.
source "$(dirname "$0")/lib/scenario.sh"
source "$(dirname "$0")/lib/browser.sh"

server_new
release_new TARVO_18 18.0 params=/etc/tarvo-install.params
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1
component base tarvo-core description="Core &lt;b&gt;base&lt;/b&gt;"
component mail tarvo-mail description="Mail &lt;script&gt;alert(1)&lt;/script&gt; server" \
  xml="<requires>base</requires>$(examine pre_install 'Port <25> check' checks/port25.sh)" settings='<settings>
  <setting id="mail_port" type="integer" min="1" max="65535" default-value="25"><name>SMTP &lt;i&gt;port&lt;/i&gt;</name></setting>
</settings>'
component dns tarvo-dns description="DNS server"
release_file checks/port25.sh '#!/bin/sh
echo "port 25 is taken by <b>another</b> mail server" >&2
exit 2'
build_attrs 'uninstall_support="true"'
build_xml "<bootstrapper>$(action post 1 'test ! -e /etc/tarvo-install.params || cp /etc/tarvo-install.params /var/tmp/params.seen')</bootstrapper>"
release_end
catalog_publish
sed -i 's|name="Tarvo"|name="Tarvo \&lt;i\&gt;Panel\&lt;/i\&gt;"|' "$SERVER/products.inf3"

web_ui_start --source "$SOURCE" --debug

# The operator's way through the pages, one browser session.
# The one-time secret logs the browser in; the summary offers the product.
session=(open "/summary.html?secret=$WEB_SECRET" -- url summary.html -- text "Tarvo <i>Panel</i>"
  -- nosource "<i>Panel" -- text "$(msg web_product_not_installed)" -- shot summary
  -- click ".install_upgrade_product a" -- url iup.html -- tick "#checker_tarvo" -- choose "#itypes_tarvo" Custom
  -- shot iup -- submit "#submitProds" -- url select_components.html)
# Two components; what mail needs besides is shown once, then accepted.
session+=(-- text "Mail <script>alert(1)</script> server"
  -- menu "Mail <script>" "$(msg web_components_dropdown_to_install)" -- shot components -- submit "#continue_button"
  -- only-at select_components.html 3 -- text "Core <b>base</b>" -- shot dependencies -- submit "#continue_button")
# The examination warns: going on needs the box ticked.
session+=(-- url examine.html -- text "Port <25> check" -- text "another" -- nosource "<b>another" -- shot examine
  -- submit "#continue_button" -- text "$(msg web_select_checkbox_to_continue)"
  -- tick "input[name=strong_yes]" -- submit "#continue_button" -- url cp.html)
# The setting, then the installation and its log.
session+=(-- text "SMTP <i>port</i>" -- fill "#tarvo_mail_port" 2525 -- shot settings
  -- submit "input[type=submit], button[type=submit]" -- url install_progress.html
  -- wait "$(msg web_products_installed_success)" 180 -- shot progress
  -- fetch /log.html "$WORK/log.txt")
browse "${session[@]}"
if _contains "$BROWSED" "200 text/plain attachment; filename=quintarel-installation-log.txt"; then
  _pass "the log downloads as a text file"
else
  _fail "the log download" "$BROWSED"
fi
expect_file "$WORK/log.txt" "Installation started in background"
expect_installed tarvo-mail 18.0-1
expect_installed tarvo-core 18.0-1
expect_not_installed tarvo-dns
expect_file /var/tmp/params.seen 'mail_port="2525"'

# Removing a component: the add-or-remove page, its menu set to remove.
browse open /summary.html -- text "v. 18.0" -- click ".add_remove_components a" -- url add_components.html \
  -- menu "Mail <script>" "$(msg web_components_dropdown_delete)" -- shot add_components \
  -- submit "#continue_button" -- url install_progress.html \
  -- wait "$(msg web_products_installed_success)" 180 -- shot removal
expect_not_installed tarvo-mail
expect_installed tarvo-core 18.0-1

web_stop
expect_exit 0
scenario_end

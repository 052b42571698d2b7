#!/usr/bin/env bash
# The run's APT list cannot be removed at the end (something is mounted
# over it). The command line says so on the operator's screen, naming the
# file and the step left to take by hand, and in its status document; the
# list keeps its keyring, so APT still reads it. The web interface's
# progress page says so too, and its session goes on: a choice while the
# file is still held says what it could not do, and once the file is free
# again, the next product choice works and the package manager is
# configured afresh.
source "$(dirname "$0")/lib/scenario.sh"

# A package whose installation pins the run's APT list in place.
pin_list="touch /var/tmp/pin; mount --bind /var/tmp/pin $APT_LIST"
server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1 postinst="$pin_list"
deb tarvo-mail 18.0-1 depends=tarvo-core postinst="$pin_list"
component base tarvo-core description="Core"
component mail tarvo-mail description="Mail server" xml="<requires>base</requires>"
release_end
catalog_publish
warning=$(msg warn_sysconf_not_restored | head -1 | sed 's/%s.*//')
cause="$(msgf err_rmfile2 "$APT_LIST" "")"

run_installer --source "$SOURCE" --select-product-id tarvo --select-release-latest --install-component base \
  --enable-xml-output --no-daemon
expect_exit 0
expect_installed tarvo-core 18.0-1
expect_output_contains "$(msg install_ok)"
expect_output_contains "$warning$cause"
# The status document carries the warning too.
expect_xml . status=install_ok
expect_xml warning "text~=$warning$cause"
# The list that stays keeps the keyring its line names, and the warning
# says to remove both: freed again, the list is still one APT can read.
keyring=/etc/apt/keyrings/50xa_quillomat-1-TARVO_18.asc
expect_output_contains "  rm '$APT_LIST' '$keyring'"
umount "$APT_LIST"
if update=$(apt-get update -o Dir::Etc::SourceList="$APT_LIST" -o Dir::Etc::SourceParts=- 2>&1) &&
  ! _contains "$update" "W: "; then
  _pass "apt-get update reads the list that stayed"
else
  _fail "apt-get update fails on the list that stayed" "$update"
fi
rm -f "$APT_LIST"

web_start --source "$SOURCE"
web_command get_components_for_update
web_command component_selection "" \
  '<products><product id="tarvo"><components><component id="base" state="install"/><component id="mail" state="install"/></components></product></products>'
expect_xml . status=ok
web_wait_finished 180
expect_xml "products/product/progress" status=completed
web_command get_progress
expect_xml console "text~=$warning$cause"
# Back on the releases while the list is still held: the choice says what
# it could not do; once the file is free, the next choice works.
web_command get_releases_list
custom='<products><product id="tarvo" release_id="TARVO_18" installation_type="Custom"/></products>'
web_command product_selection "" "$custom"
sentence=$(msg err_sysconf_not_configured)
expect_xml . status=error "error_message~=${sentence%%\%s*}$cause"
umount "$APT_LIST"
web_command product_selection "" "$custom"
# The answer also carries the warning that the restore on the way back
# to the releases failed again.
expect_xml . status=warning
expect_xml warning "text~=$warning$cause"
web_command get_components_list
expect_xml "products/product/components/component[@id='mail']" installed=true
expect_file "$APT_LIST" "$SERVER/18.0/pool"
web_stop
expect_exit 0
expect_no_file "$APT_LIST"

scenario_end

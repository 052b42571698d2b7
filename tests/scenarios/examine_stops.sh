#!/usr/bin/env bash
# A pre-install examination of the component finds a critical problem
# (exit code 2): the run stops before any package is touched and shows
# what the checker said, also when the release's patch list stalled before
# and the check script stalled once.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 patches=patches.xml
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
deb tarvo-dns 18.0-1
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>$(examine pre_install 'Port 25 check' checks/port25.sh)"
component dns tarvo-dns xml="$(examine pre_install 'Resolver check' checks/resolver.sh)"
release_file checks/port25.sh '#!/bin/sh
echo "port 25 is taken by another mail server" >&2
exit 2'
# A warning only (exit code 1): the installation goes on.
release_file checks/resolver.sh '#!/bin/sh
echo "no secondary resolver" >&2
exit 1'
release_end
catalog_publish

tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg examine_perform)"
expect_output_contains "$(msg examine_unpassed)
Port 25 check
  port 25 is taken by another mail server"
expect_not_installed tarvo-mail
expect_not_installed tarvo-core
expect_no_file "$APT_LIST"

# A warning does not stop the run; in XML form.
tarvo_installer --install-component dns --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_installed tarvo-dns 18.0-1

# The update server sends the patch list's headers and then nothing: the
# run goes on without micro-updates, and the check that refuses the
# installation is still fetched and run. The shortened times are named.
export TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=1
touch /var/tmp/cut-patches
stalling_server_start
run_installer --source "$HTTP_SOURCE" --select-product-id "$PRODUCT" --select-release-latest --install-component mail
expect_exit 1
expect_output_contains "$(msgf warn_download_test_times TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=1)"
expect_output_contains "Unable to process patch config: 18.0/patches.xml: $(msgf err_source_stalled_headers "${HTTP_SOURCE%products.inf3}" 1)"
expect_output_contains "$(msg examine_unpassed)
Port 25 check
  port 25 is taken by another mail server"
launch=$(msg err_examine_launch_failed)
expect_output_lacks "${launch%%\'%s*}"
expect_not_installed tarvo-mail
grep -q -F "$(msgf warn_download_test_times TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=1)" "$LOG_FILE" &&
  _pass "the log names the test times" || _fail "the log does not name the test times" "$(head -20 "$LOG_FILE")"

# The patch list stalls, then the check script stalls once: the script
# still has its one more try, and the check refuses the installation.
touch /var/tmp/cut-script-once
run_installer --source "$HTTP_SOURCE" --select-product-id "$PRODUCT" --select-release-latest --install-component mail
expect_exit 1
expect_no_file /var/tmp/cut-script-once
expect_output_contains "$(msg examine_unpassed)
Port 25 check
  port 25 is taken by another mail server"
expect_output_lacks "${launch%%\'%s*}"
expect_not_installed tarvo-mail
kill "$STALL_PID" 2>/dev/null
rm -f /var/tmp/cut-patches /var/tmp/cut-script-once

scenario_end

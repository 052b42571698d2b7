#!/usr/bin/env bash
# The operator presses Ctrl-C while a bootstrap action runs: the action is
# stopped, the run ends with exit code 1, the package manager's
# configuration is restored, and the lock is free for the next run.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
# A long preparation step that tells when it has begun.
build_xml "<bootstrapper>$(action prep 1 'touch /var/tmp/prep-started; sleep 60; touch /var/tmp/prep-finished')</bootstrapper>"
release_end
catalog_publish
# The operator's own APT configuration must come back as it was.
echo "# the operator's own sources" >/etc/apt/sources.list.d/operator.list
operator_list=$(cat /etc/apt/sources.list.d/operator.list)

started=$SECONDS
run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest --install-component mail
run_reaches /var/tmp/prep-started 90 "the preparation step never started" && _pass "the preparation step runs"
# The list file is in place while the run goes on.
expect_file "$APT_LIST" "$SERVER/18.0/pool"
kill -INT "$INSTALLER_PID"
installer_wait
expect_exit 1
if [ $((SECONDS - started)) -lt 50 ]; then
  _pass "the action was stopped, not waited for"
else
  _fail "the run waited for the action to end"
fi
expect_no_file /var/tmp/prep-finished
expect_output_contains "$(msg user_canceled)"
expect_log_contains "Error: $(msg user_canceled)"
expect_not_installed tarvo-mail
expect_not_installed tarvo-core
expect_no_file "$APT_LIST"
expect_lock_released
expect_file /etc/apt/sources.list.d/operator.list "$operator_list"

# A hang-up in XML form (in the foreground): the document carries the
# interruption.
rm -f /var/tmp/prep-started
run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest --install-component mail \
  --enable-xml-output --no-daemon
run_reaches /var/tmp/prep-started 90 "the preparation step never started"
kill -HUP "$INSTALLER_PID"
installer_wait
expect_exit 0
expect_xml . status=install_error "error_message~=$(msg user_canceled)"
expect_not_installed tarvo-mail
expect_no_file "$APT_LIST"
expect_lock_released

scenario_end

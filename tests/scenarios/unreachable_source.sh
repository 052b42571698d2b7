#!/usr/bin/env bash
# The update server does not answer, or answers without a catalog, with
# one that cannot be read, or stops in the middle of it: the run ends with
# the catalog error, changes nothing, and leaves no lock behind.
source "$(dirname "$0")/lib/scenario.sh"

# The words of a catalog text before its first value.
lead() {
  local text
  text=$(msg "$1") || return 1
  printf '%s' "${text%%\%s*}"
}

# The retry still happens; its pause is not what is tested here.
export TARVO_DOWNLOAD_TEST_TIMES=pause=0

# A port on which nobody listens: a server, stopped again.
server_new
url=$(tarvo_serve "$SERVER")
tarvo_repo_cleanup
SOURCE=$url/products.inf3

tarvo_installer --install-component mail --enable-xml-output --no-daemon --download-retry-count 1
expect_exit 0
expect_xml . status=install_error error_class=repository "error_message~=$(msg err_read_prodsinfo)"
expect_xml . "error_message~=$(msg err_read_prodsinfo)products.inf3: $(lead err_catalog_dwnld)$url/products.inf3"
expect_output_lacks "$(lead err_pkg_dwnld)"
expect_no_file "$APT_LIST"
expect_lock_released

# A server that has no catalog answers 404 at once.
mkdir -p "$WORK/empty"
url=$(tarvo_serve "$WORK/empty")
SOURCE=$url/products.inf3
tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg err_read_prodsinfo)products.inf3: "
expect_lock_released

# A local directory without a catalog fails the same way.
SOURCE=$WORK/nowhere/products.inf3
tarvo_installer --show-releases --enable-xml-output
expect_exit 0
expect_xml . status=error "error_message~=$(msg err_read_prodsinfo)"
# A listing installs nothing: no word of packages.
expect_output_lacks "$(msg error_sys_stable)"
expect_output_lacks "$(msg error_rep_again)"

# A catalog whose CR LF line ends hide 50,000 nested elements behind
# stray UTF-8 lead bytes is refused unparsed, not a crash.
mkdir -p "$WORK/deep"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(b"<?xml version=\"1.0\"?>\r\n<vendors>" + b"\xe8\r\n\xe8<a>" * 50000)' \
  > "$WORK/deep/products.inf3"
SOURCE=$WORK/deep/products.inf3
tarvo_installer --show-releases
expect_exit 1
expect_output_contains "Elements nest deeper than 256 levels"
expect_lock_released

# A server that sends the catalog's headers and first byte and then stops
# is given up as an update source after one more attempt; the catalog's
# other name is not asked for.
export TARVO_DOWNLOAD_TEST_TIMES=pause=0,stall=1
touch /var/tmp/cut-catalog
stalling_server_start
run_installer --source "$HTTP_SOURCE" --show-releases
expect_exit 1
expect_output_contains "$(msg err_read_prodsinfo)products.inf3: $(msgf err_source_stalled_body "${HTTP_SOURCE%products.inf3}" 1)"
expect_output_lacks "$(lead err_catalog_dwnld)"
expect_output_lacks "versions.inf3"
expect_output_lacks "$(msg error_sys_stable)"
expect_output_lacks "$(msg error_rep_again)"
retry=$(msg err_download_retry)
retries=$(grep -c -F "${retry#*%s}" <<<"$OUT$ERR")
if [ "$retries" = 1 ]; then
  _pass "one retry of the stalled catalog"
else
  _fail "$retries retries of the stalled catalog, expected 1" "$OUT$ERR"
fi
expect_lock_released
kill "$STALL_PID" 2>/dev/null
rm -f /var/tmp/cut-catalog

scenario_end

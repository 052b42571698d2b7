#!/usr/bin/env bash
# An operator installs an extension of the product's extension catalog,
# upgrades it when the catalog offers a newer one, and removes it again;
# the product's extension tool does the work.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/console.sh"

TOOL_DIR=/usr/local/vdx/bin
mkdir -p "$TOOL_DIR"
cp "$SCENARIO_TOP/tests/support/extension-tool" "$TOOL_DIR/extension"
FEEDS=$WORK/feeds
mkdir -p "$FEEDS"
FEED_URL=$(tarvo_serve "$FEEDS")
offer() {
  printf '[{"code":"webmail","name":"Webmail","version":"%s","release":"1","download_url":"%s/webmail-%s-1.zip"}]\n' \
    "$1" "$FEED_URL" "$1" >"$FEEDS/feed.json"
}
tool_calls() { cat "$TOOL_DIR/calls" 2>/dev/null; rm -f "$TOOL_DIR/calls"; }
expect_calls() {
  local got
  got=$(tool_calls)
  if [ "$got" = "$1" ]; then _pass "extension tool calls: $1"; else _fail "extension tool calls: $1" "got: $got"; fi
}

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core
build_xml '<component name="webmail" description=""><keypackages><keypackage name="ext-webmail"/></keypackages></component>'
build_xml "<ext_catalog url=\"$FEED_URL/feed.json\"/>"
release_end
catalog_publish
preinstall tarvo-core
offer 1.0

run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --install-component webmail \
  --no-daemon
expect_exit 0
expect_calls "[--get-xml-info][webmail] 1
[--upgrade-url][$FEED_URL/webmail-1.0-1.zip] 1"
expect_file "$TOOL_DIR/installed/webmail" 1.0-1

# The component listing sees the installed extension.
tarvo_installer --show-components --enable-xml-output
expect_exit 0
expect_xml ".//component[@id='webmail']" action=up2date
tool_calls >/dev/null

# So does the wizard: with the extension installed there is nothing left
# to install.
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
console_wait "(currently installed)"
console_type N
console_wait "$(msg ask_customer_feedback | head -1)"
console_type ""
console_wait "$(msg components_allready_installed | head -c 40)"
console_end
expect_exit 0
tool_calls >/dev/null
# And the web interface.
web_start --source "$SOURCE"
web_command get_releases_list 'session_id="s1"'
web_command get_components_for_update
expect_xml "products/product/components/component[@id='webmail']" installed=true
web_stop
tool_calls >/dev/null

# The catalog offers a newer extension: it replaces the installed one.
offer 1.1
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --install-component webmail \
  --no-daemon
expect_exit 0
expect_calls "[--get-xml-info][webmail] 1
[--upgrade-url][$FEED_URL/webmail-1.1-1.zip] 1"
expect_file "$TOOL_DIR/installed/webmail" 1.1-1

run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --remove-component webmail \
  --no-daemon
expect_exit 0
expect_calls "[--get-xml-info][webmail] 1
[--uninstall][webmail] 1"
expect_no_file "$TOOL_DIR/installed/webmail"

# A tool that refuses ends the run with an error naming the extension.
echo 1 >"$TOOL_DIR/fail-webmail"
run_installer --source "$SOURCE" --select-product-id tarvo --select-release-current --install-component webmail \
  --no-daemon
expect_exit 1
expect_output_contains "ext-webmail"
expect_installed tarvo-core 18.0-1

scenario_end

#!/usr/bin/env bash
# An operator runs the text wizard on the terminal: from the welcome page
# through the source on a local medium to the release page and the
# feedback question; over the network through the proxy page; Ctrl+D and
# Ctrl+C at a prompt end the session.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/console.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core
release_end
catalog_publish

console_start --no-clear
console_wait "$(msg hello_page_hdr)"
console_wait "$(msg hello_page_body2)"
console_type N
console_wait "$(msg source_page_hdr)"
console_type S
console_wait "(1) Local medium"
console_type 1
console_wait "$(msg source_enter_path)"
console_type "$SERVER"
console_wait "$(msg source_product_source)$(msg source_from_local)"
console_type N
# A local medium needs no proxy: the release page follows.
console_wait "$(msg releases_page_hdr)"
console_wait "1. [ ] Tarvo"
console_type 1
console_wait "2. (*) Tarvo 18.0 (stable)"
console_type N
console_wait "$(msg ask_customer_feedback | head -1)"
console_type ""
# The installation types follow: the release page's work is done, and the
# operator leaves at their prompt.
console_wait "$(msgf insttypes_page_hdr1 Tarvo)"
console_key C-d
console_end
expect_file /var/quintarel/feedback-enabled
expect_log_contains "Sources page: source=$SERVER/, target_dir="
expect_log_contains "Product page: selected releases:  'TARVO_18'"
expect_lock_released

# Over the network the proxy page follows the source page. A password for
# the proxy is typed twice, never shown, never logged; Ctrl+D at the
# release page's prompt ends the session.
url=$(tarvo_serve "$SERVER")
console_start --no-clear
console_wait "$(msg hello_page_bottom | tail -1)"
console_type N
console_wait "$(msg source_page_hdr)"
console_type S
console_wait "(1) Local medium"
console_type 3
console_wait "$(msg source_enter_url)"
console_type "$url/"
console_wait "$(msg source_product_source)$(msg source_from_network)"
console_type N
console_wait "$(msg proxy_page_hdr)"
console_type A
console_wait "$(msg proxy_enter_username)"
console_type bob
console_wait "$(msg proxy_enter_password)"
console_type Pr0xyPass
console_wait "$(msg retype_password)"
console_type Pr0xyPass
console_wait "$(msg proxy_page_bottom | tail -1)"
console_type N
console_wait "1. [ ] Tarvo"
console_key C-d
console_end
expect_exit 1
expect_output_contains "$(msg err_user_lost)"
expect_output_lacks Pr0xyPass
expect_log_contains "$(msg err_user_lost)"
expect_log_lacks Pr0xyPass
expect_lock_released

# Q on the welcome page leaves the wizard: nothing done, no error.
console_start --no-clear
console_wait "$(msg hello_page_hdr)"
console_type Q
console_end
expect_exit 0
expect_lock_released

# Ctrl+C at the welcome page: an interruption.
console_start --no-clear
console_wait "$(msg hello_page_hdr)"
console_key C-c
console_end
expect_exit 1
expect_output_contains "$(msg user_canceled)"
expect_output_lacks "$(msg err_user_lost)"
expect_lock_released

# Closing the terminal at a prompt: an interruption, not the operator's
# Ctrl+D.
log_lines=$(wc -l <"$LOG_FILE")
console_start --no-clear
console_wait "$(msg hello_page_hdr)"
_console kill-server
for ((i = 0; i < 100; i++)); do
  _contains "$(cd / && "$TARVO_PROGRAM" --query-status </dev/null 2>&1)" "$(msg status_not_locked)" && break
  sleep 0.1
done
hangup_log=$(tail -n +"$((log_lines + 1))" "$LOG_FILE")
if _contains "$hangup_log" "(signal number 1)" && ! _contains "$hangup_log" "$(msg err_user_lost)"; then
  _pass "a closed terminal is logged as an interruption"
else
  _fail "a closed terminal is not logged as an interruption" "$(printf '%s\n' "$hangup_log" | grep -e "signal number" -e "Ctrl" | tail -5)"
fi
expect_lock_released

expect_not_installed tarvo-core
expect_no_file "$APT_LIST"
scenario_end

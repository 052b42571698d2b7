#!/usr/bin/env bash
# The operator's share of the web interface while 300 clients only open
# connections and come back when dropped: how many of 8 style sheets, 8
# logins and 8 pages the operator gets, at once and over a link of 100 ms.
# Starts the built installer's web interface (HTTPS, real PAM through
# pam_wrapper) in the sandbox, like the scenarios.
#
#   bench/web_churn.sh [CLIENTS]
source "$(dirname "$0")/../tests/scenarios/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish
PASSWORD='churn bench 1'
pam_accounts root "$PASSWORD"
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE"
web_wait_serving https://127.0.0.1:8447
for latency in 0 100; do
  "$TARVO_PYTHON" "$SCENARIO_TOP/bench/web_churn.py" 8447 "$PASSWORD" "${1:-300}" "$latency"
done
web_stop

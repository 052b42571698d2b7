#!/usr/bin/env bash
# The operator's share of the web interface while clients only open
# connections and come back when dropped: how many of 8 style sheets, 8
# logins and 8 pages the operator gets, at once and over a link of 100 ms
# round trip, for each number of clients and of their addresses ("v6": a
# new IPv6 address for each connection; "N/shared": N addresses, the
# operator behind the first) and each kind of client ("open": only opens
# connections; "get": sends a GET over TLS and never reads the reply nor
# closes; "post": leaves a 1 MB body over TLS unfinished), with the web
# child's peak memory and CPU time. Starts the built installer's web
# interface (HTTPS, real PAM through pam_wrapper) in the sandbox, like the
# scenarios.
#
#   bench/web_churn.sh [CLIENTS...] [-- ADDRESSES...] [-- KINDS...]
#   e.g. bench/web_churn.sh 300 1000 -- 1 10 250 v6 1/shared
#        bench/web_churn.sh 1100 -- 250 -- get post
# The program is $TARVO_PROGRAM (default build-test/quintarel_installer);
# the round trips are $WEB_CHURN_RTTS (default "0 100").
source "$(dirname "$0")/../tests/scenarios/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

clients=()
addresses=()
kinds=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do clients+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
while [ $# -gt 0 ] && [ "$1" != -- ]; do addresses+=("$1"); shift; done
[ "${1:-}" = -- ] && shift
kinds=("$@")
[ ${#clients[@]} -gt 0 ] || clients=(300)
[ ${#addresses[@]} -gt 0 ] || addresses=(6)
[ ${#kinds[@]} -gt 0 ] || kinds=(open)

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish
PASSWORD='churn bench 1'
pam_accounts root "$PASSWORD"
# The clients' IPv6 addresses, any of a /64 (bound with IP_FREEBIND).
ip -6 route add local fd00:77::/64 dev lo
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE"
web_wait_serving https://127.0.0.1:8447
for kind in "${kinds[@]}"; do
  for n in "${clients[@]}"; do
    for spread in "${addresses[@]}"; do
      for rtt in ${WEB_CHURN_RTTS:-0 100}; do
        "$TARVO_PYTHON" "$SCENARIO_TOP/bench/web_churn.py" 8447 "$PASSWORD" "$n" "$rtt" "${spread%/shared}" \
          "$([ "${spread%/shared}" != "$spread" ] && echo shared || echo alone)" "$kind"
      done
    done
  done
done
web_stop

#!/usr/bin/env bash
# Twenty addresses guess root's password at once, while the operator logs
# in from an address of their own: the operator's right password and the
# one-time secret get in at once; the guessers' checks come at a steady
# rate, one per interval after a few free ones, and the rest are told when
# to come back; the log holds each guesser's first failure and then one
# summary line per address, never a line per refused guess nor a password.
# IPv6 addresses count by their /64. Real PAM through pam_wrapper; the
# throttle's interval is shortened for the scenario.
source "$(dirname "$0")/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish

ROOT_PASSWORD='operator knows 7'
pam_accounts root "$ROOT_PASSWORD"

# Addresses of the guessers' own: 127/8 is the loopback's already; two
# IPv6 networks on it as well.
for a in fd00:0:0:1::a fd00:0:0:1::b fd00:0:0:2::a; do
  ip -6 addr add "$a/128" dev lo nodad
done

INTERVAL=1
BASE=https://127.0.0.1:8447
export WEB_SECRET=secretofserviceoperator
export TARVO_WEB_TEST_TIMES="interval=$((INTERVAL * 1000)),log=3000,hold=3000"
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE" --debug
for ((i = 0; i < 600; i++)); do
  curl -sk --max-time 2 -o /dev/null "$BASE/css/style.css" && break
  kill -0 "$INSTALLER_PID" 2>/dev/null || break
  sleep 0.1
done
# The installer has read the catalog and answers its back end.
for ((i = 0; i < 600; i++)); do
  _contains "$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" request '<request><command value="ping"/></request>' \
    2>/dev/null)" 'status="ok"' && break
  sleep 0.1
done

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# One login from an address: what came back (checked: the failed-login
# page; told: "try again"; in: the login), and when.
# login_from ADDRESS PASSWORD [URL]
login_from() {
  local reply
  reply=$(curl -sk --max-time 20 --interface "$1" --data-urlencode "login=root" \
    --data-urlencode "password=$2" -d "login_locale=en_US" "${3:-$BASE}/" 2>&1)
  case "$reply" in
    *'url=/summary.html'*) echo in ;;
    *'id="try_again"'*) echo told ;;
    *"$(msg web_bad_login)"*) echo checked ;;
    *) echo "other: ${reply:0:200}" ;;
  esac
}

# Each guesser: four guesses one after the other, as fast as the answers
# come.
ATTACK=$WORK/attack
: >"$ATTACK"
guesser() {
  local n
  for n in 1 2 3 4; do
    echo "$(login_from "127.0.1.$1" "guess-$1-$n") $1 $n $(now_ms)" >>"$ATTACK"
  done
}
ATTACK_START=$(now_ms)
GUESSERS=()
for a in $(seq 1 20); do
  guesser "$a" &
  GUESSERS+=($!)
done

# The operator, meanwhile, from addresses that have not failed.
sleep 1
START=$(now_ms)
OPERATOR=$(login_from 127.0.2.1 "$ROOT_PASSWORD")
TOOK=$(($(now_ms) - START))
[ "$OPERATOR" = in ] && [ "$TOOK" -lt 1500 ] &&
  _pass "the operator's password logs in during the attack (${TOOK} ms)" ||
  _fail "the operator's password during the attack" "$OPERATOR after ${TOOK} ms"
START=$(now_ms)
HEAD=$(curl -sk --max-time 20 --interface 127.0.2.2 -D - -o /dev/null "$BASE/?secret=$WEB_SECRET" | tr -d '\r')
TOOK=$(($(now_ms) - START))
_contains "$HEAD" "303 See Other" && _contains "$HEAD" "Set-Cookie: sessionID=" && [ "$TOOK" -lt 1500 ] &&
  _pass "the one-time secret logs in during the attack (${TOOK} ms)" ||
  _fail "the secret during the attack" "after ${TOOK} ms: $HEAD"
for p in "${GUESSERS[@]}"; do wait "$p"; done
ATTACK_END=$(now_ms)

# The guessers' fate: each first guess checked at once; after that the
# checks come from the shared bucket, three free, then one per interval.
GUESSES=$(wc -l <"$ATTACK")
CHECKED=$(grep -c '^checked' "$ATTACK")
TOLD=$(grep -c '^told' "$ATTACK")
[ "$(grep -vc '^checked\|^told' "$ATTACK")" = 0 ] && _pass "every guess was checked or told to come back" ||
  _fail "guesses with another answer" "$(grep -v '^checked\|^told' "$ATTACK")"
[ "$(grep -c '^checked [0-9]* 1 ' "$ATTACK")" = 20 ] && _pass "each guesser's first guess was checked" ||
  _fail "first guesses not checked" "$(grep ' 1 [0-9]*$' "$ATTACK")"
LATER=$(grep '^checked' "$ATTACK" | awk '$3 > 1 { print $4 }' | sort -n)
N_LATER=$(printf '%s\n' "$LATER" | grep -c .)
SPAN=$(( $(printf '%s\n' "$LATER" | tail -1) - $(printf '%s\n' "$LATER" | head -1) ))
echo "     $GUESSES guesses in $((ATTACK_END - ATTACK_START)) ms: $CHECKED checked ($N_LATER after a failure, over ${SPAN} ms), $TOLD told to come back"
[ "$N_LATER" -ge 4 ] && [ "$N_LATER" -le $((3 + SPAN / (INTERVAL * 1000) + 1)) ] &&
  _pass "the guessers' later checks keep to the ceiling ($N_LATER in ${SPAN} ms)" ||
  _fail "the ceiling" "$N_LATER checks in ${SPAN} ms: $LATER"
# Beyond the free ones, checks at least an interval apart (less the
# scheduling of a busy machine): no burst of the held guesses.
GAPS=$(printf '%s\n' "$LATER" | awk 'NR > 1 { print $1 - prev } { prev = $1 }' | tail -n +4 | sort -n)
MIN_GAP=$(printf '%s\n' "$GAPS" | head -1)
[ -n "$MIN_GAP" ] && [ "$MIN_GAP" -ge $((INTERVAL * 1000 - 300)) ] &&
  _pass "held guesses are checked one per interval (smallest gap ${MIN_GAP} ms)" ||
  _fail "held guesses came in a burst" "gaps: $(echo $GAPS)"
[ "$TOLD" -gt 0 ] && _pass "the other guesses were told to come back" || _fail "no guess was told" "$(cat "$ATTACK")"

# IPv6: two addresses of one /64 are one guesser, a third of another /64
# is not.
for a in fd00:0:0:1::a fd00:0:0:1::b fd00:0:0:2::a; do
  R=$(login_from "$a" "guess-v6" "https://[::1]:8447")
  echo "     $a: $R"
done

# The log: each address's first failure at once; the others summed up
# per address and interval; nothing per guess told to come back.
for ((i = 0; i < 100; i++)); do
  grep -q 'failed logins from fd00:0:0:1::/64 in the last' "$LOG_FILE" && break
  sleep 0.1
done
sleep 4.2
FIRSTS=$(grep -c 'WARNING: failed web login of "root" from 127\.0\.1\.' "$LOG_FILE")
[ "$FIRSTS" = 20 ] && _pass "one line for each guesser's first failure" || _fail "first-failure lines: $FIRSTS" \
  "$(grep 'WARNING: failed web login' "$LOG_FILE" | head)"
SUMMED=$(sed -n 's/.*WARNING: \([0-9]*\) failed logins from 127\.0\.1\.[0-9]* in the last [0-9]* s$/\1/p' "$LOG_FILE" |
  awk '{ s += $1 } END { print s + 0 }')
[ "$SUMMED" = "$N_LATER" ] && _pass "the summary lines count every later failure ($SUMMED)" ||
  _fail "the summary lines count $SUMMED failures, the guessers saw $N_LATER checked" \
    "$(grep 'failed logins from' "$LOG_FILE")"
LINES=$(grep -c 'WARNING: .*\(failed web login of "root"\|failed logins\) from 127\.0\.1\.' "$LOG_FILE")
[ "$LINES" -le $((FIRSTS + N_LATER)) ] && [ "$LINES" -lt "$GUESSES" ] &&
  _pass "$LINES log lines for $GUESSES guesses" || _fail "too many log lines: $LINES" "$(grep WARNING "$LOG_FILE")"
expect_log_contains 'WARNING: failed web login of "root" from fd00:0:0:1::a'
expect_log_contains 'WARNING: 1 failed logins from fd00:0:0:1::/64 in the last'
expect_log_contains 'WARNING: failed web login of "root" from fd00:0:0:2::a'
expect_log_lacks 'from fd00:0:0:1::b'
expect_log_lacks "refused"
expect_log_lacks "guess-"
expect_log_lacks "$ROOT_PASSWORD"

web_stop
expect_exit 0
scenario_end

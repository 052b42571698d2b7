#!/usr/bin/env bash
# Guessers attack root's password over the web interface, while the
# operator and a user who mistyped once log in:
# - addresses that fail every time get their checks at a steady rate, one
#   per interval after a few free ones, and the rest are told when to come
#   back; a user whose address failed once is not queued behind them and
#   gets the turn it was told to come back for;
# - a flood of fresh addresses shares one ceiling of checks, is answered at
#   once rather than holding connections, and the operator's browser (which
#   logged in before), its pages, the style sheet and the one-time secret
#   all get through meanwhile;
# - the log holds a few first failures and summary lines that count every
#   failure, never a line per refused guess nor a password.
# IPv6 addresses count by their /64. Real PAM through pam_wrapper; the
# throttle's times are shortened for the scenario.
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

# The bucket's interval, the ceiling (checks in any window) and the log's
# interval, in seconds.
INTERVAL=1
CEILING=24
WINDOW=4
LOG_EVERY=3
PORT=8447
BASE=https://127.0.0.1:$PORT
export WEB_SECRET=secretofserviceoperator
export TARVO_WEB_TEST_TIMES="interval=$((INTERVAL * 1000)),log=$((LOG_EVERY * 1000)),hold=3000,ceiling=$CEILING,window=$((WINDOW * 1000)),busy=2000"
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE" --debug
web_wait_serving "$BASE"
# The installer has read the catalog and answers its back end.
for ((i = 0; i < 600; i++)); do
  _contains "$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" request '<request><command value="ping"/></request>' \
    2>/dev/null)" 'status="ok"' && break
  sleep 0.1
done

source "$SCENARIO_TOP/tests/scenarios/lib/login_attack.sh"

# The most "checked" lines of a guessers' file within any span of SPAN ms
# (less a little for the answers' way back).
most_in_window() {
  grep '^checked' "$1" | awk '{ print $4 }' | sort -n | awk -v span="$2" '
    { t[NR] = $1 } END { best = 0; j = 1
      for (i = 1; i <= NR; i++) { while (t[i] - t[j] >= span) j++; if (i - j + 1 > best) best = i - j + 1 }
      print best }'
}

# Before the attack: the operator logs in from this browser, and a user
# mistypes once.
JAR=$WORK/operator-cookies
[ "$(login_from 127.0.2.1 "$ROOT_PASSWORD" "$BASE" "$JAR")" = in ] && grep -q 'browserID' "$JAR" &&
  _pass "the operator's login leaves a browser cookie" || _fail "the operator's first login" "$(cat "$JAR")"
TYPO=$(login_from 127.0.3.1 "not quite the password")
[ "$TYPO" = checked ] && _pass "a mistyped password is checked" || _fail "the mistyped password" "$TYPO"

# Eight addresses that fail every time ask every 0.2 s for 12 s.
REPEAT=$WORK/repeat
guessers --senders 8 --seconds 12 --max 60 --pause 0.2 --addresses fixed --net 1 --out "$REPEAT" &
REPEATERS=$!
sleep 2
# The user who mistyped, following every "try again": in within a few
# seconds (one ahead of him in the queue may come back first and take the
# turn he was told of, so how often he is told depends on the machine's pace).
START=$(now_ms)
TRIES=()
for try in 1 2 3 4 5; do
  R=$(login_from 127.0.3.1 "$ROOT_PASSWORD")
  TRIES+=("$R")
  case "$R" in "told "[0-9]*) sleep "${R#told }" ;; *) break ;; esac
done
TOOK=$(($(now_ms) - START))
[ "$R" = in ] && [ "$TOOK" -le 15000 ] &&
  _pass "the user who mistyped once logs in during the attack (${TRIES[*]}; ${TOOK} ms)" ||
  _fail "the user who mistyped once during the attack" "${TRIES[*]} after ${TOOK} ms"
START=$(now_ms)
OPERATOR=$(login_from 127.0.2.1 "$ROOT_PASSWORD" "$BASE" "$JAR")
TOOK=$(($(now_ms) - START))
[ "$OPERATOR" = in ] && [ "$TOOK" -lt 1500 ] &&
  _pass "the operator's browser logs in during the attack (${TOOK} ms)" ||
  _fail "the operator's browser during the attack" "$OPERATOR after ${TOOK} ms"
wait "$REPEATERS"

# Each guesser's first checks are its free ones; after those, the checks
# come from the shared bucket, three free, then one per interval.
GUESSES=$(wc -l <"$REPEAT")
[ "$(grep -vc '^checked\|^told' "$REPEAT")" = 0 ] && _pass "every guess was checked or told to come back" ||
  _fail "guesses with another answer" "$(grep -v '^checked\|^told' "$REPEAT" | head)"
LATER=$(grep '^checked' "$REPEAT" | sort -k4,4n | awk '++n[$2] > 4 { print $4 }')
N_LATER=$(printf '%s\n' "$LATER" | grep -c .)
SPAN=$(( $(printf '%s\n' "$LATER" | tail -1) - $(printf '%s\n' "$LATER" | head -1) ))
echo "     $GUESSES guesses: $(grep -c '^checked' "$REPEAT") checked ($N_LATER after the free failures, over ${SPAN} ms), $(grep -c '^told' "$REPEAT") told"
[ "$N_LATER" -ge 4 ] && [ "$N_LATER" -le $((3 + SPAN / (INTERVAL * 1000) + 1)) ] &&
  _pass "the repeated guesses keep to the bucket ($N_LATER in ${SPAN} ms)" ||
  _fail "the bucket" "$N_LATER checks in ${SPAN} ms: $LATER"
GAPS=$(printf '%s\n' "$LATER" | awk 'NR > 1 { print $1 - prev } { prev = $1 }' | tail -n +4 | sort -n)
MIN_GAP=$(printf '%s\n' "$GAPS" | head -1)
# A guesser told when to come back comes a little late, up to its own
# pause, which the next check's gap loses.
[ -n "$MIN_GAP" ] && [ "$MIN_GAP" -ge $((INTERVAL * 1000 / 2)) ] &&
  _pass "repeated guesses are checked one per interval (smallest gap ${MIN_GAP} ms)" ||
  _fail "repeated guesses came in a burst" "gaps: $(echo $GAPS)"
MOST=$(most_in_window "$REPEAT" $((WINDOW * 1000 - 300)))
[ "$MOST" -le "$CEILING" ] && _pass "the guessers keep to the ceiling ($MOST checks in a window)" ||
  _fail "the ceiling" "$MOST checks within ${WINDOW} s"

# A flood from fresh addresses: sixteen senders, a new address for each
# post, for 8 s. Meanwhile the operator, once a second, logs in from the
# browser that logged in before, loads the style sheet and a page of the
# logged-in session; and the one-time secret is used once.
sleep "$WINDOW"
FLOOD=$WORK/flood
guessers --senders 16 --seconds 8 --max 80 --addresses fresh --net 20 --out "$FLOOD" &
FLOODERS=$!
sleep 1
LOGINS=0 STYLES=0 PAGES=0 ROUNDS=6 SLOWEST=0
for ((i = 0; i < ROUNDS; i++)); do
  START=$(now_ms)
  [ "$(login_from 127.0.2.1 "$ROOT_PASSWORD" "$BASE" "$JAR")" = in ] && LOGINS=$((LOGINS + 1))
  TOOK=$(($(now_ms) - START))
  [ "$TOOK" -gt "$SLOWEST" ] && SLOWEST=$TOOK
  [ "$(curl -sk --max-time 5 --interface 127.0.2.1 -o /dev/null -w '%{http_code}' "$BASE/css/style.css")" = 200 ] &&
    STYLES=$((STYLES + 1))
  PAGE=$(curl -sk --max-time 10 --interface 127.0.2.1 -b "$JAR" -D - -o /dev/null "$BASE/" | tr -d '\r')
  _contains "$PAGE" "303 See Other" && ! _contains "$PAGE" "Location: /login" && PAGES=$((PAGES + 1))
  [ "$i" = 2 ] && SECRET=$(curl -sk --max-time 10 --interface 127.0.2.2 -D - -o /dev/null \
    "$BASE/?secret=$WEB_SECRET" | tr -d '\r')
  sleep 0.5
done
wait "$FLOODERS"
[ "$LOGINS/$STYLES/$PAGES" = "$ROUNDS/$ROUNDS/$ROUNDS" ] &&
  _pass "during the flood the operator logged in, got the style sheet and the pages $ROUNDS times (slowest login ${SLOWEST} ms)" ||
  _fail "the operator during the flood" "$LOGINS logins, $STYLES style sheets, $PAGES pages of $ROUNDS"
_contains "$SECRET" "303 See Other" && _contains "$SECRET" "Set-Cookie: sessionID=" &&
  _pass "the one-time secret logs in during the flood" || _fail "the secret during the flood" "$SECRET"
POSTS=$(wc -l <"$FLOOD")
FLOOD_CHECKED=$(grep -c '^checked' "$FLOOD")
echo "     flood: $POSTS posts from $POSTS addresses, $FLOOD_CHECKED checked, $(grep -c '^told' "$FLOOD") told"
[ "$(grep -vc '^checked\|^told' "$FLOOD")" = 0 ] && _pass "every post of the flood was answered" ||
  _fail "posts of the flood with another answer" "$(grep -v '^checked\|^told' "$FLOOD" | head)"
MOST=$(most_in_window "$FLOOD" $((WINDOW * 1000 - 300)))
[ "$MOST" -le "$CEILING" ] && [ "$FLOOD_CHECKED" -gt 0 ] && [ "$POSTS" -gt $((FLOOD_CHECKED * 2)) ] &&
  _pass "fresh addresses keep to the ceiling ($MOST checks in a window, $FLOOD_CHECKED in all)" ||
  _fail "the ceiling of fresh addresses" "$MOST checks within ${WINDOW} s, $FLOOD_CHECKED of $POSTS"

# IPv6: two addresses of one /64 are one guesser, a third of another /64
# is not.
sleep "$WINDOW"
V6=()
for a in fd00:0:0:1::a fd00:0:0:1::b fd00:0:0:2::a; do
  V6+=("$(login_from "$a" "guess-v6" "https://[::1]:$PORT")")
done
[ "${V6[*]}" = "checked checked checked" ] && _pass "IPv6 guesses checked" || _fail "IPv6 guesses" "${V6[*]}"

# The log: a few first failures at once; the others summed up per address
# and interval, or for the new addresses together; nothing per guess told
# to come back.
sleep $((LOG_EVERY + 2))
FAILED=$(($(grep -c '^checked' "$REPEAT") + FLOOD_CHECKED + 1 + 3))
FIRSTS=$(grep -c 'WARNING: failed web login of "root" from ' "$LOG_FILE")
SUMMED=$(sed -n 's/.*WARNING: \([0-9]*\) failed logins from .* in the last [0-9]* s$/\1/p' "$LOG_FILE" |
  awk '{ s += $1 } END { print s + 0 }')
LINES=$(grep -c 'WARNING: .*\(failed web login of "root"\|failed logins\) from ' "$LOG_FILE")
[ $((FIRSTS + SUMMED)) = "$FAILED" ] && _pass "the log counts every failure ($FIRSTS at once, $SUMMED summed up)" ||
  _fail "the log counts $FIRSTS + $SUMMED failures of $FAILED" "$(grep 'WARNING' "$LOG_FILE" | tail -20)"
[ "$LINES" -lt "$FAILED" ] && [ "$LINES" -lt "$((GUESSES + POSTS))" ] &&
  _pass "$LINES log lines for $FAILED failures of $((GUESSES + POSTS)) guesses" ||
  _fail "too many log lines: $LINES" "$(grep WARNING "$LOG_FILE" | tail -20)"
expect_log_contains 'failed logins from new addresses in the last'
expect_log_contains 'WARNING: failed web login of "root" from fd00:0:0:1::a'
expect_log_contains 'WARNING: 1 failed logins from fd00:0:0:1::/64 in the last'
expect_log_contains 'WARNING: failed web login of "root" from fd00:0:0:2::a'
expect_log_lacks 'from fd00:0:0:1::b'
expect_log_lacks "refused"
expect_log_lacks "guess-"
expect_log_lacks "$ROOT_PASSWORD"
expect_log_lacks "browserID"

web_stop
expect_exit 0
scenario_end

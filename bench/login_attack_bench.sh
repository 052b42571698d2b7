#!/usr/bin/env bash
# The web login under attack with the throttle's own times (nothing
# shortened), measured rather than judged. Runs in the sandbox with real
# PAM through pam_wrapper; every guess goes to 127.0.0.1 from loopback
# addresses, bounded in posts and time.
#
# 1. Twenty addresses that fail every time ask every 0.2 s; eleven users
#    who each mistyped once come back one after another, and so does a
#    browser never seen, without a cookie: how many get in, and how long it
#    takes (following "try again in N s").
# 2. A hundred clients post one wrong password each from an address never
#    seen, at once; then 24 senders post from a fresh address each time.
#    Meanwhile the operator, whose browser logged in before, logs in, loads
#    the style sheet and a page of the session; the one-time secret is used
#    once, while fresh addresses send wrong ones. Checks per minute, and
#    what the operator got.
#
# 3. Each keeping the session his login page gave him and following every
#    "try again": during twenty guessers, an operator never seen and a
#    user who mistyped once; then an operator at a guesser's IPv4 address,
#    and one in a guesser's /64, the guesser posting every 0.2 s under two
#    sessions and none. How long until each is in.
#
#   bench/login_attack_bench.sh [REPEAT-SECONDS] [FLOOD-SECONDS] [SESSIONS-SECONDS]   (0 skips one)
# The program is $TARVO_PROGRAM (default build-test/quintarel_installer).
source "$(dirname "$0")/../tests/scenarios/lib/scenario.sh"
source "$SCENARIO_TOP/tests/scenarios/lib/pam.sh"
REPEAT_SECONDS=${1:-120}
FLOOD_SECONDS=${2:-60}
SESSIONS_SECONDS=${3:-150}
for a in fd00:0:0:9::a fd00:0:0:9::5; do
  ip -6 addr add "$a/128" dev lo nodad
done

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
catalog_publish
ROOT_PASSWORD='operator knows 7'
pam_accounts root "$ROOT_PASSWORD"
PORT=8447
BASE=https://127.0.0.1:$PORT
export WEB_SECRET=secretofserviceoperator
unset TARVO_WEB_TEST_TIMES
pam_wrapped run_installer_async --web-interface --disable-browser --source "$SOURCE"
web_wait_serving "$BASE"
sleep 2

LOGIN_MAX_TIME=30
source "$SCENARIO_TOP/tests/scenarios/lib/login_attack.sh"
per_minute() {
  awk -v s="$2" '$1 == "checked" { n++ } END { printf "%.0f", n * 60 / s }' "$1"
}

JAR=$WORK/operator
login_from 127.0.2.1 "$ROOT_PASSWORD" "$BASE" "$JAR" >/dev/null
for u in $(seq 1 11); do login_from "127.0.3.$u" "mistyped" >/dev/null; done

if [ "$REPEAT_SECONDS" -gt 0 ]; then
  echo "== 1. twenty repeating guessers for ${REPEAT_SECONDS} s, eleven users who mistyped once"
  REPEAT=$WORK/repeat
  guessers --senders 20 --seconds "$REPEAT_SECONDS" --max 100000 --pause 0.2 --addresses fixed --net 1 --out "$REPEAT" &
  PID=$!
  STEP=$((REPEAT_SECONDS / 12))
  IN=0
  for u in $(seq 1 11); do
    sleep "$STEP"
    START=$(now_ms) R=
    for try in 1 2 3 4; do
      R=$(login_from "127.0.3.$u" "$ROOT_PASSWORD")
      R=${R%%:*}
      case "$R" in "told "[0-9]*) sleep "${R#told }" ;; *) break ;; esac
    done
    [ "$R" = in ] && IN=$((IN + 1))
    echo "   user $u: $R after $(($(now_ms) - START)) ms, $try tries"
  done
  START=$(now_ms) R=
  for try in 1 2 3 4; do
    R=$(login_from 127.0.5.1 "$ROOT_PASSWORD")
    R=${R%%:*}
    case "$R" in "told "[0-9]*) sleep "${R#told }" ;; *) break ;; esac
  done
  echo "   a browser never seen: $R after $(($(now_ms) - START)) ms, $try tries"
  wait "$PID"
  echo "   users in: $IN of 11; guesses: $(wc -l <"$REPEAT"), checked: $(grep -c '^checked' "$REPEAT")" \
    "($(per_minute "$REPEAT" "$REPEAT_SECONDS") a minute)"
fi

if [ "$FLOOD_SECONDS" -gt 0 ]; then
echo "== 2. a hundred fresh addresses at once, then 24 senders of fresh addresses for ${FLOOD_SECONDS} s"
BURST=$WORK/burst FLOOD=$WORK/flood
guessers --senders 100 --seconds 30 --max 1 --addresses fresh --net 100 --out "$BURST" &
BURSTER=$!
guessers --senders 24 --seconds "$FLOOD_SECONDS" --max 100000 --addresses fresh --net 20 --out "$FLOOD" &
PID=$!
LOGINS=0 STYLES=0 PAGES=0 ROUNDS=12 SLOWEST=0 SECRET=
for ((i = 0; i < ROUNDS; i++)); do
  START=$(now_ms)
  [ "$(login_from 127.0.2.1 "$ROOT_PASSWORD" "$BASE" "$JAR")" = in ] && LOGINS=$((LOGINS + 1))
  TOOK=$(($(now_ms) - START))
  [ "$TOOK" -gt "$SLOWEST" ] && SLOWEST=$TOOK
  [ "$(curl -sk --max-time 10 --interface 127.0.2.1 -o /dev/null -w '%{http_code}' "$BASE/css/style.css")" = 200 ] &&
    STYLES=$((STYLES + 1))
  PAGE=$(curl -sk --max-time 30 --interface 127.0.2.1 -b "$JAR" -D - -o /dev/null "$BASE/" | tr -d '\r')
  _contains "$PAGE" "303 See Other" && PAGES=$((PAGES + 1))
  if [ "$i" = 6 ]; then
    for n in $(seq 1 40); do
      curl -sk --max-time 10 --interface "127.0.6.$n" -o /dev/null "$BASE/?secret=wrong$n" &
    done
    START=$(now_ms)
    SECRET=$(curl -sk --max-time 30 --interface 127.0.2.2 -D - -o /dev/null "$BASE/?secret=$WEB_SECRET" | head -1 | tr -d '\r')
    SECRET="$SECRET after $(($(now_ms) - START)) ms"
  fi
  sleep $((FLOOD_SECONDS / ROUNDS - 1))
done
wait "$BURSTER" "$PID"
echo "   burst: $(wc -l <"$BURST") posts, $(grep -c '^checked' "$BURST") checked, $(grep -c '^told' "$BURST") told," \
  "$(grep -vc '^checked\|^told' "$BURST") other"
echo "   flood: $(wc -l <"$FLOOD") posts from as many addresses, $(grep -c '^checked' "$FLOOD") checked" \
  "($(per_minute "$FLOOD" "$FLOOD_SECONDS") a minute), $(grep -vc '^checked\|^told' "$FLOOD") other"
echo "   operator: $LOGINS of $ROUNDS logins (slowest ${SLOWEST} ms), $STYLES of $ROUNDS style sheets," \
  "$PAGES of $ROUNDS pages; secret: $SECRET"
echo "   log lines: $(grep -c 'WARNING: .*failed' "$LOG_FILE") warnings," \
  "$(grep -c 'pam_authenticate failed' "$LOG_FILE") PAM debug lines"
fi

# A login under the session in the cookie jar JAR, which the login page
# gives first: what came back, as login_from says it.
# session_login ADDRESS PASSWORD JAR [URL]
session_login() {
  local url=${4:-$BASE} reply
  [ -s "$3" ] || curl -sk --max-time 10 --interface "$1" -c "$3" -o /dev/null "$url/"
  reply=$(curl -sk --max-time "$LOGIN_MAX_TIME" --interface "$1" -b "$3" -c "$3" --data-urlencode "login=root" \
    --data-urlencode "password=$2" -d "login_locale=en_US" "$url/" 2>&1)
  case "$reply" in
    *'url=/summary.html'*) echo in ;;
    *'id="try_again"'*) echo "told $(printf '%s' "$reply" | sed -n 's/.*try again in \([0-9]*\) s.*/\1/p' | head -1)" ;;
    *"$BAD_LOGIN"*) echo checked ;;
    *) echo other ;;
  esac
}
# Follows every "try again" with the right password for at most SECONDS:
# "in after N ms, K tries" or "not in after N ms, K tries".
# until_in ADDRESS JAR SECONDS [URL]
until_in() {
  local start tries=0 r answers=
  start=$(now_ms)
  while [ $(($(now_ms) - start)) -lt $(($3 * 1000)) ]; do
    tries=$((tries + 1))
    r=$(session_login "$1" "$ROOT_PASSWORD" "$2" "${4:-$BASE}")
    answers="$answers${r// /} "
    case "$r" in
      in) echo "in after $(($(now_ms) - start)) ms, $tries tries ($(answer_counts "$answers"))"; return ;;
      "told "[0-9]*) sleep "${r#told }" ;;
      *) sleep 1 ;;
    esac
  done
  echo "not in after $(($(now_ms) - start)) ms, $tries tries ($(answer_counts "$answers"))"
}
# "told1 x30, checked x1" of the answers in turn.
answer_counts() {
  printf '%s\n' $1 | sort | uniq -c | awk '{ printf "%s%s x%d", (NR > 1 ? ", " : ""), $2, $1 }'
}
# Wrong passwords every 0.2 s under one session until the file STOP exists.
# session_guesser ADDRESS JAR STOP [URL]
session_guesser() {
  while [ ! -e "$3" ]; do
    session_login "$1" "guess-$RANDOM" "$2" "${4:-$BASE}" >/dev/null
    sleep 0.2
  done
}
no_cookie_guesser() {
  while [ ! -e "$2" ]; do
    login_from "$1" "guess-$RANDOM" "${3:-$BASE}" >/dev/null
    sleep 0.2
  done
}

if [ "$SESSIONS_SECONDS" -gt 0 ]; then
  echo "== 3. users keeping their sessions; the attacks run up to ${SESSIONS_SECONDS} s each"
  # A login may be held for up to a minute before its check.
  LOGIN_MAX_TIME=90
  guessers --senders 20 --seconds "$SESSIONS_SECONDS" --max 100000 --pause 0.2 --addresses fixed --net 11 \
    --out "$WORK/twenty" &
  PID=$!
  sleep 15
  until_in 127.0.7.1 "$WORK/fresh-jar" "$SESSIONS_SECONDS" >"$WORK/fresh-result" &
  FRESH=$!
  session_login 127.0.7.2 "not quite the password" "$WORK/typo-jar" >/dev/null
  until_in 127.0.7.2 "$WORK/typo-jar" "$SESSIONS_SECONDS" >"$WORK/typo-result"
  wait "$FRESH"
  echo "   twenty guessers: operator never seen $(cat "$WORK/fresh-result");" \
    "user who mistyped once $(cat "$WORK/typo-result")"
  kill "$PID" 2>/dev/null
  wait "$PID" 2>/dev/null
  for at in 127.0.9.1 fd00:0:0:9; do
    if [ "$at" = 127.0.9.1 ]; then
      GUESSER=$at OPERATOR=$at URL=$BASE
    else
      GUESSER=$at::a OPERATOR=$at::5 URL="https://[::1]:$PORT"
    fi
    STOP=$WORK/stop-$at
    session_guesser "$GUESSER" "$WORK/g1-$at" "$STOP" "$URL" &
    G1=$!
    session_guesser "$GUESSER" "$WORK/g2-$at" "$STOP" "$URL" &
    G2=$!
    no_cookie_guesser "$GUESSER" "$STOP" "$URL" &
    G3=$!
    sleep 15
    echo "   a guesser at $at: the operator beside it $(until_in "$OPERATOR" "$WORK/op-$at" "$SESSIONS_SECONDS" "$URL")"
    touch "$STOP"
    wait "$G1" "$G2" "$G3"
  done
fi
web_stop

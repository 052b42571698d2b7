# The operator's terminal for the text wizard: the program runs in a tmux
# window of its own; keys go in with send-keys, the screen comes back with
# capture-pane. Source it after scenario.sh.
#
#   console_start --no-clear
#   console_wait "$(msg hello_page_hdr)"
#   console_type N
#   console_end; expect_exit 0

CONSOLE_SOCKET=tarvo-scenario
CONSOLE_RC=$WORK/console.rc
CONSOLE_WAIT=${CONSOLE_WAIT:-60}
# The screen stays readable after the program ended.
CONSOLE_CONF=$WORK/tmux.conf
printf 'set -g remain-on-exit on\nset -g history-limit 50000\n' >"$CONSOLE_CONF"

_console() { tmux -L "$CONSOLE_SOCKET" -f "$CONSOLE_CONF" "$@"; }

# Starts the program with the arguments on a fresh terminal of 160x50,
# from /; its exit code lands in CONSOLE_RC.
console_start() {
  rm -f "$CONSOLE_RC"
  local cmd="cd / && $(printf '%q ' "$TARVO_PROGRAM" "$@"); echo \$? >$(printf '%q' "$CONSOLE_RC")"
  _console kill-server 2>/dev/null
  _console new-session -d -s wizard -x 160 -y 50 "$cmd" || { _fail "tmux did not start"; return 1; }
  CONSOLE_MARK=0
  CONSOLE_LOST=""
  RUN_ARGS="(text wizard) $*"
}

# The whole terminal history, lines joined where they wrapped, without
# the empty rows below the last line written.
console_screen() {
  _console capture-pane -p -J -S - -t wizard 2>/dev/null |
    awk '{ line[NR] = $0 } NF { last = NR } END { for (i = 1; i <= last; i++) print line[i] }'
}

# What appeared since the last keys were sent.
console_new() { console_screen | tail -n +"$((CONSOLE_MARK + 1))"; }

# Waits (a bounded time) until TEXT shows up after the last keys sent.
# Once a wait failed, the session is off its script: the later waits of
# the session fail at once.
console_wait() {
  local text=$1 i
  if [ -n "$CONSOLE_LOST" ]; then
    _fail "screen lacks: $text (the session went off its script before)"
    return 1
  fi
  for ((i = 0; i < CONSOLE_WAIT * 10; i++)); do
    if _contains "$(console_new)" "$text"; then
      _pass "screen shows: ${text:0:60}"
      return 0
    fi
    [ -e "$CONSOLE_RC" ] && break
    sleep 0.1
  done
  _contains "$(console_new)" "$text" && { _pass "screen shows: ${text:0:60}"; return 0; }
  _fail "screen lacks: $text" "$(console_new | tail -40)"
  CONSOLE_LOST=1
  return 1
}

# Types a line: the text and Enter. The part of the screen already read
# is left behind, all but the line being typed on.
console_type() {
  _console_mark
  _console send-keys -t wizard -l -- "$1"
  _console send-keys -t wizard Enter
}

# Sends a key as tmux names it (C-d, C-c).
console_key() {
  _console_mark
  _console send-keys -t wizard "$1"
}

_console_mark() {
  local lines
  lines=$(console_screen | wc -l)
  CONSOLE_MARK=$((lines > 0 ? lines - 1 : 0))
}

# Waits for the program to end; RC is its exit code, OUT the whole screen.
console_end() {
  local i
  for ((i = 0; i < CONSOLE_WAIT * 10; i++)); do
    [ -s "$CONSOLE_RC" ] && break
    sleep 0.1
  done
  OUT=$(console_screen) ERR=""
  if [ -s "$CONSOLE_RC" ]; then
    RC=$(cat "$CONSOLE_RC")
  else
    RC="(still running)"
  fi
  _console kill-server 2>/dev/null
  [ -z "${SCENARIO_VERBOSE:-}" ] || printf '== %s (exit %s)\n%s\n' "$RUN_ARGS" "$RC" "$OUT"
}

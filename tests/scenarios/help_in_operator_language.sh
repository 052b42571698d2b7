#!/usr/bin/env bash
# An operator whose console speaks one of the translated languages asks for
# the usage text and reads it in that language; a locale the system has not
# generated, or a spelling of its name that the program does not know, gives
# the English one.
source "$(dirname "$0")/lib/scenario.sh"

# The console's language comes from LANG alone here.
for v in $(compgen -e | grep '^LC_'); do unset "$v"; done
unset LANGUAGE

usage_of() {
  local -n _texts=$1
  printf '%s' "${_texts[usage10]}${_texts[usage20]}${_texts[usage30]}"
}
english=$(usage_of SCENARIO_MESSAGES)

checked=0
for general in "$SCENARIO_TOP"/messages/locales/*_general.inc; do
  [ -s "$general" ] || continue # not translated yet
  locale=$(basename "$general" _general.inc)
  # Until the system has the locale, the program cannot take it up.
  if ! locale -a | grep -qx "$locale.utf8"; then
    LANG=$locale.UTF-8 run_installer --help
    expect_exit 0
    expect_output_is "$english"
  fi
  if ! localedef -i "$locale" -f UTF-8 "$locale.UTF-8" 2>"$WORK/localedef.err"; then
    _fail "the system cannot generate $locale.UTF-8" "$(cat "$WORK/localedef.err")"
    continue
  fi
  declare -A TEXTS=()
  read_catalogs TEXTS "$SCENARIO_TOP"/messages/catalogs/en_US_{general,web,errors}.inc \
    "$SCENARIO_TOP"/messages/locales/"$locale"_{general,web,errors}.inc
  translated=$(usage_of TEXTS)
  unset TEXTS

  LANG=$locale.UTF-8 run_installer --help
  expect_exit 0
  expect_output_is "$translated"

  # The same locale under the spelling the C library also accepts is not
  # one of the program's locale names.
  LANG=$locale.utf8 run_installer --help
  expect_exit 0
  expect_output_is "$english"
  checked=$((checked + 1))
done
[ "$checked" -gt 0 ] && _pass "$checked translated locales shown" || _fail "no translated locale to check"


scenario_end

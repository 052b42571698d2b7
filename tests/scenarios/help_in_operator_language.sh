#!/usr/bin/env bash
# An operator whose console speaks French, German or Spanish asks for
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

# The program's own choice of table is the same for every locale (the unit
# tests check each table); these three show it on a real system.
locales=(fr_FR de_DE es_ES)

# Until the system has the locale, the program cannot take it up.
if ! locale -a | grep -qx "${locales[0]}.utf8"; then
  LANG=${locales[0]}.UTF-8 run_installer --help
  expect_exit 0
  expect_output_is "$english"
fi

# The system generates them side by side: each into a directory of its own,
# since the shared locale archive takes one writer at a time.
for locale in "${locales[@]}"; do
  localedef --no-archive -i "$locale" -f UTF-8 "$locale.UTF-8" >"$WORK/localedef.$locale" 2>&1 &
done
wait

for locale in "${locales[@]}"; do
  if ! locale -a | grep -qx "$locale.utf8"; then
    _fail "the system cannot generate $locale.UTF-8" "$(cat "$WORK/localedef.$locale")"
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
done

# The same locale under the spelling that the C library also accepts is not
# one of the program's locale names.
LANG=${locales[0]}.utf8 run_installer --help
expect_exit 0
expect_output_is "$english"

scenario_end

#!/usr/bin/env bash
# An operator whose console speaks German selects two products, one of
# which works better with a newer version of the other: the warning that
# says so is German from its first word to its last.
source "$(dirname "$0")/lib/scenario.sh"

for v in $(compgen -e | grep '^LC_'); do unset "$v"; done
unset LANGUAGE

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
component base tarvo-core description="Core"
release_end
# Tarvo 18.0 works better with version 2.0 of the panel.
CATALOG_RELEASES=${CATALOG_RELEASES/<\/release>/<compatibility_info><best_with product_id=\"panel\"><version>2.0<\/version><\/best_with><\/compatibility_info><\/release>}
catalog_publish

# The panel, a second product of the same server, offers only 1.0.
PRODUCT=panel CATALOG_RELEASES=""
release_new PANEL_1 1.0
deb panel-core 1.0-1
component ui panel-core description="Panel"
release_end
printf '<product id="panel"><keypackages><keypackage>panel-core</keypackage></keypackages>%s</product>\n' \
  "${CATALOG_RELEASES//name=\"Tarvo /name=\"Panel }" >"$SERVER/panel.inf3"
printf '<vendors><vendor><products><product id="tarvo" name="Tarvo" reference="versions.inf3"/><product id="panel" name="Panel" reference="panel.inf3"/></products></vendor></vendors>\n' \
  >"$SERVER/products.inf3"
chmod -R a+rX "$SERVER"

localedef --no-archive -i de_DE -f UTF-8 de_DE.UTF-8 >"$WORK/localedef" 2>&1 ||
  _fail "the system cannot generate de_DE.UTF-8" "$(cat "$WORK/localedef")"
declare -A GERMAN=()
read_catalogs GERMAN "$SCENARIO_TOP"/messages/catalogs/en_US_{general,web,errors}.inc \
  "$SCENARIO_TOP"/messages/locales/de_DE_{general,web,errors}.inc

english=$(msg warn_releases_compatibility)
english=${english/\%s/$'\n'}
german=${GERMAN[warn_releases_compatibility]/\%s/$'\n'}

both=(--source "$SOURCE" --select-product-id tarvo --select-release-latest
  --select-product-id panel --select-release-latest --show-components)
LANG=de_DE.UTF-8 run_installer "${both[@]}"
expect_exit 0
expect_stderr_contains "${german}Tarvo 18.0 "
expect_output_lacks "$english"
# shellcheck disable=SC2059
expect_stderr_contains "$(printf "${GERMAN[warn_works_better_with]}" "Tarvo 18.0" Panel 2.0 "Panel 1.0")"
expect_output_lacks "works better with"

scenario_end

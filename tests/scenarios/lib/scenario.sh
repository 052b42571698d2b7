# Session helpers of the end-to-end scenarios. A scenario is a bash file
# that sources this one first; it then runs inside the throw-away sandbox
# (the file re-executes itself there) and reads like an operator's session:
#
#   server_new
#   release_new TARVO_18 18.0
#   deb tarvo-core 18.0-1
#   deb tarvo-mail 18.0-1 depends=tarvo-core
#   component base tarvo-core
#   component mail tarvo-mail xml='<requires>base</requires>'
#   release_end
#   catalog_publish
#   run_installer --source "$SOURCE" --select-product-id tarvo --select-release-latest \
#     --install-component mail
#   expect_exit 0
#   expect_installed tarvo-mail 18.0-1
#   scenario_end
#
# The program is $TARVO_PROGRAM (default: build-test/quintarel_installer of
# this checkout). Expected texts come from the message catalog: "$(msg ID)".

set -uo pipefail

SCENARIO_TOP=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
SCENARIO_NAME=$(basename "$0" .sh)
TARVO_PROGRAM=${TARVO_PROGRAM:-$SCENARIO_TOP/build-test/quintarel_installer}

if [ -z "${TARVO_IN_SANDBOX:-}" ]; then
  [ -x "$TARVO_PROGRAM" ] || { echo "$SCENARIO_NAME: no program at $TARVO_PROGRAM" >&2; exit 2; }
  export TARVO_PROGRAM
  export TARVO_SANDBOX_KEEP="$(dirname "$TARVO_PROGRAM")${TARVO_SANDBOX_KEEP:+:$TARVO_SANDBOX_KEEP}"
  exec "$SCENARIO_TOP/tests/sandbox/sandbox-run" bash "$0" "$@"
fi

source "$SCENARIO_TOP/tests/scenarios/lib/repo.sh"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Everything of one scenario lies below this directory (a tmpfs of the
# sandbox); APT reads file sources as its own user, so it stays readable.
WORK=/tmp/scenario
rm -rf "$WORK"
mkdir -p "$WORK"
chmod 755 "$WORK"
export TMPDIR=$WORK/tmp
mkdir -p "$TMPDIR"

LOG_FILE=/var/log/tarvo/install/quillomat3.log
APT_LIST=/etc/apt/sources.list.d/50xa_quillomat.list
OPTIONS_INI=${HOME:-/root}/.quillomat/options.ini

# The sandbox reaches no mirror: apt-get sees only the scenario's sources.
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
  [ -e "$f" ] && mv "$f" "$f.scenario-off"
done
# The operator's server resolves its own name.
echo "127.0.1.1 $(hostname)" >>/etc/hosts
rm -rf /var/log/tarvo /tmp/quillomat3.log /var/cache/quintarel_installer /var/quintarel "$(dirname "$OPTIONS_INI")"

SCENARIO_FAILURES=0
trap 'tarvo_repo_cleanup' EXIT

# ---------------------------------------------------------------- messages

# Reads catalog files into the associative array named by the first
# argument: id and text, as the program has them (in the order given: a
# later file's text wins).
read_catalogs() {
  local -n _into=$1
  shift
  local id text
  while IFS= read -r -d '' id && IFS= read -r -d '' text; do
    _into[$id]=$text
  done < <("$TARVO_PYTHON" - "$@" <<'EOF'
import re, sys
line_re = re.compile(r'^\{"((?:[^"\\]|\\.)*)",\s*"((?:[^"\\]|\\.)*)"\},?\s*$')
def unescape(text):
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            n = text[i + 1]
            out.append({'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\'}.get(n, n))
            i += 2
        else:
            out.append(c)
            i += 1
    return ''.join(out)
for path in sys.argv[1:]:
    for line in open(path, encoding='utf-8'):
        m = line_re.match(line.strip())
        if m:
            sys.stdout.write(unescape(m.group(1)) + '\0' + unescape(m.group(2)) + '\0')
EOF
)
}

# The English catalogs, read once.
declare -A SCENARIO_MESSAGES=()
read_catalogs SCENARIO_MESSAGES "$SCENARIO_TOP"/messages/catalogs/en_US_{general,web,errors}.inc

# The English catalog text of a message id, exactly as the program has it.
msg() {
  if [ -z "${SCENARIO_MESSAGES[$1]+set}" ]; then
    echo "no catalog text for $1" >&2
    return 1
  fi
  printf '%s' "${SCENARIO_MESSAGES[$1]}"
}

# A catalog text with its "%s" places filled in order.
msgf() {
  local text
  text=$(msg "$1") || return 1
  shift
  local arg
  for arg in "$@"; do
    text=${text/\%s/"$arg"}
  done
  printf '%s' "$text"
}

# ---------------------------------------------------------- update server

# A fresh update-server tree for the product "tarvo" (key package
# tarvo-core); SOURCE is its catalog location.
server_new() {
  SERVER=$WORK/server
  rm -rf "$SERVER"
  mkdir -p "$SERVER"
  SOURCE=$SERVER/products.inf3
  PRODUCT=tarvo
  CATALOG_RELEASES=""
  # Debian builds are for this very system; RPM builds (rpm=yes) are for
  # CentOS 7, which the scenario names with the override options.
  BUILD_OS_VENDOR=Debian
  BUILD_OS_VERSION=$(cut -d. -f1 /etc/debian_version)
  declare -gA PKG_FILE=()
}

# Starts a release of the product: REL_DIR holds its build file, POOL its
# packages. Keys: tags=, rpm=yes (a build for an RPM system), rpm=suse (a
# build for SuSE 15 whose pool is a signed rpm-md repository), patches=FILE
# (a patch list beside the build file), params=PATH (the product's
# parameters file, which receives the component settings during the
# installation), attrs= (further release attributes of the catalog).
release_new() {
  REL_ID=$1 REL_VERSION=$2
  shift 2
  REL_TAGS="" REL_RPM="" REL_PATCHES="" REL_ATTRS=""
  BUILD_PRODUCT_EXTRA=""
  local arg
  for arg in "$@"; do
    case "$arg" in
      tags=*) REL_TAGS=${arg#tags=} ;;
      rpm=*) REL_RPM=${arg#rpm=} ;;
      patches=*) REL_PATCHES=${arg#patches=} ;;
      attrs=*) REL_ATTRS=${arg#attrs=} ;;
      params=*) BUILD_PRODUCT_EXTRA=" parameters_file=\"${arg#params=}\"" ;;
      *) echo "release_new: unknown key $arg" >&2; return 1 ;;
    esac
  done
  REL_DIR=$SERVER/$REL_VERSION
  POOL=$REL_DIR/pool
  mkdir -p "$POOL"
  BUILD_BODY=""
  BUILD_ROOT_ATTRS=""
}

# A package of the release, built into its pool.
deb() {
  local name=$1
  PKG_FILE[$name]=$(tarvo_make_deb "$POOL" "$@") || return 1
}
rpm_pkg() {
  local name=$1
  PKG_FILE[$name]=$(tarvo_make_rpm "$POOL" "$@") || return 1
}

# A component: NAME, its packages (a blank-separated list; the first one is
# its key package), then keys: description=, settings=XML (the settings
# description, carried by the first package), xml=XML (further content:
# requires, examine, bootstrapper ...), attrs=... (further attributes).
component() {
  local name=$1 packages=$2
  shift 2
  local description="$name component" settings="" xml="" attrs=""
  local arg
  for arg in "$@"; do
    case "$arg" in
      description=*) description=${arg#description=} ;;
      settings=*) settings=${arg#settings=} ;;
      xml=*) xml=${arg#xml=} ;;
      attrs=*) attrs=" ${arg#attrs=}" ;;
      *) echo "component: unknown key $arg" >&2; return 1 ;;
    esac
  done
  local body="<component name=\"$name\" description=\"$description\"$attrs>"
  local first=${packages%% *}
  body+="<keypackages><keypackage name=\"$first\"/></keypackages>"
  local p inner
  for p in $packages; do
    [ -n "${PKG_FILE[$p]:-}" ] || { echo "component: no package $p built" >&2; return 1; }
    inner=""
    [ "$p" = "$first" ] && inner=$settings
    body+=$(tarvo_package_element "${PKG_FILE[$p]}" "$inner") || return 1
  done
  BUILD_BODY+="$body$xml</component>"
}

# Further content of the build file's root (installation types,
# examinations, the build's bootstrapper ...).
build_xml() { BUILD_BODY+=$1; }
# Further attributes of the build file's root.
build_attrs() { BUILD_ROOT_ATTRS+=" $1"; }

# One bootstrap action: SEQUENCE ORDER COMMAND [extra attributes].
action() {
  printf '<action sequence="%s" sequence-order="%s" exec-cmd="%s" %s/>' "$1" "$2" "$(_tarvo_xml_attr "$3")" "${4:-}"
}

# A pre-installation examination element: SCOPE NAME SCRIPT (the script's
# path in the release directory; write it with release_file).
examine() {
  printf '<examine scope="%s" name="%s" script="%s"/>' "$1" "$(_tarvo_xml_attr "$2")" "$3"
}

# Micro-updates of the release: patch_list FILE VERSION ITEMS [VERSION
# ITEMS ...] writes the patch list FILE (in the release directory) for
# this release; ITEMS are made by patch_file and patch_shell.
patch_list() {
  local file=$REL_DIR/$1
  shift
  local xml="<patches><product id=\"$PRODUCT\" version=\"$REL_VERSION\">"
  while [ $# -gt 1 ]; do
    xml+="<patch version=\"$1\" timestamp=\"$1\" type=\"bugfix\"><package>$2</package></patch>"
    shift 2
  done
  printf '%s</product></patches>\n' "$xml" >"$file"
}
# A file item: NAME (in the release directory, written with CONTENT)
# replaces TARGET; create_new=true lets it create a missing TARGET.
patch_file() {
  local name=$1 target=$2 content=$3 create=${4:-false}
  release_file "$name" "$content"
  printf '<file name="%s" target="%s" md5="%s" create_new="%s"/>' "$name" "$target" \
    "$(md5sum "$REL_DIR/$name" | cut -d' ' -f1)" "$create"
}
patch_shell() { printf '<shell cmd="%s"/>' "$(_tarvo_xml_attr "$1")"; }

# A script file of the release (an examination, say) with its content.
release_file() {
  local path=$REL_DIR/$1
  mkdir -p "$(dirname "$path")"
  printf '%s\n' "$2" >"$path"
  chmod 755 "$path"
}

# Writes the release's build file (and its signed APT repository for a
# Debian build) and adds the release to the product's catalog.
release_end() {
  local config os_vendor os_version build
  if [ "$REL_RPM" = suse ]; then
    os_vendor=SuSE os_version=15 config=suse-15.build.inf3
    local headers key
    headers=$(tarvo_rpm_headers "$POOL") || return 1
    key=$(tarvo_rpm_md_repo "$POOL") || return 1
    build="<build os_name=\"Linux\" os_vendor=\"$os_vendor\" os_version=\"$os_version\" os_arch=\"x86_64\" environment=\"\" build_dir=\"pool\" headers_file=\"$headers\" repodata=\"yes\" gpgcheck=\"yes\"$BUILD_ROOT_ATTRS>"
    build+=$(tarvo_gpg_key_element "$key") || return 1
  elif [ -n "$REL_RPM" ]; then
    os_vendor=CentOS os_version=7 config=centos-7.build.inf3
    local headers
    headers=$(tarvo_rpm_headers "$POOL") || return 1
    build="<build os_name=\"Linux\" os_vendor=\"$os_vendor\" os_version=\"$os_version\" os_arch=\"x86_64\" environment=\"\" build_dir=\"pool\" headers_file=\"$headers\"$BUILD_ROOT_ATTRS>"
  else
    os_vendor=$BUILD_OS_VENDOR os_version=$BUILD_OS_VERSION config=debian-$os_version.build.inf3
    local key
    key=$(tarvo_apt_repo "$POOL") || return 1
    build="<build os_name=\"Linux\" os_vendor=\"$os_vendor\" os_version=\"$os_version\" os_arch=\"x86_64\" environment=\"\" build_dir=\"pool\" gpgcheck=\"deb\" apt_source=\"$REL_VERSION/pool stable main\"$BUILD_ROOT_ATTRS>"
    build+=$(tarvo_gpg_key_element "$key") || return 1
  fi
  build+="<product id=\"$PRODUCT\"><keypackages><keypackage>$PRODUCT-core</keypackage></keypackages>"
  build+="<release id=\"$REL_ID\" name=\"Tarvo $REL_VERSION\" version=\"$REL_VERSION\" upgrade_allowed_from=\"0.1\"$BUILD_PRODUCT_EXTRA/></product>"
  printf '%s%s</build>\n' "$build" "$BUILD_BODY" >"$REL_DIR/$config"
  local patches=""
  [ -n "$REL_PATCHES" ] && patches=" patches=\"$REL_VERSION/$REL_PATCHES\""
  local tags=""
  [ -n "$REL_TAGS" ] && tags=" tags=\"$REL_TAGS\""
  # Newest first: each release tier offers the first release that carries it.
  CATALOG_RELEASES="<release id=\"$REL_ID\" name=\"Tarvo $REL_VERSION\" version=\"$REL_VERSION\" upgrade_allowed_from=\"0.1\"$tags $REL_ATTRS><build os_name=\"Linux\" os_vendor=\"$os_vendor\" os_version=\"$os_version\" os_arch=\"x86_64\" config=\"$REL_VERSION/$config\"$patches/></release>$CATALOG_RELEASES"
}

# Writes the entry file and the product's catalog file.
catalog_publish() {
  # The product's catalog file lies at the root, beside the releases'
  # directories: build paths and APT sources are then relative to the root.
  printf '<vendors><vendor><products><product id="%s" name="Tarvo" reference="versions.inf3"/></products></vendor></vendors>\n' \
    "$PRODUCT" >"$SERVER/products.inf3"
  printf '<product id="%s"><keypackages><keypackage>%s-core</keypackage></keypackages>%s</product>\n' \
    "$PRODUCT" "$PRODUCT" "$CATALOG_RELEASES" >"$SERVER/versions.inf3"
  chmod -R a+rX "$SERVER"
}

# The server already runs these packages of the current release: put in
# place with dpkg itself, as an earlier installation would have left them.
preinstall() {
  local files=() p
  for p in "$@"; do
    files+=("${PKG_FILE[$p]}")
  done
  dpkg -i "${files[@]}" >"$WORK/preinstall.log" 2>&1 || { cat "$WORK/preinstall.log" >&2; return 1; }
}

# ------------------------------------------------------------ the program

# Runs the installer with the arguments, from /, without input; keeps its
# standard output (OUT), standard error (ERR) and exit code (RC).
run_installer() {
  OUT_FILE=$WORK/out ERR_FILE=$WORK/err
  (cd / && "$TARVO_PROGRAM" "$@" </dev/null >"$OUT_FILE" 2>"$ERR_FILE")
  RC=$?
  OUT=$(cat "$OUT_FILE")
  ERR=$(cat "$ERR_FILE")
  RUN_ARGS="$*"
  [ -z "${SCENARIO_VERBOSE:-}" ] || printf '== %s (exit %s)\n-- stdout:\n%s\n-- stderr:\n%s\n' "$RUN_ARGS" "$RC" "$OUT" "$ERR"
}

# The same in the background: installer_wait collects it.
run_installer_async() {
  OUT_FILE=$WORK/out ERR_FILE=$WORK/err
  RUN_ARGS="$*"
  (cd / && exec "$TARVO_PROGRAM" "$@" </dev/null >"$OUT_FILE" 2>"$ERR_FILE") &
  INSTALLER_PID=$!
  INSTALLER_COLLECTED=""
  # No exit code yet: a failure told meanwhile shows none.
  RC=""
}
# Once collected, the exit code stays what it was.
installer_wait() {
  if [ "${INSTALLER_COLLECTED:-}" != "$INSTALLER_PID" ]; then
    wait "$INSTALLER_PID"
    RC=$?
    INSTALLER_COLLECTED=$INSTALLER_PID
  fi
  OUT=$(cat "$OUT_FILE")
  ERR=$(cat "$ERR_FILE")
}

# Waits up to SECONDS (by the clock, as run_reaches below) for a file to
# appear.
wait_for_file() {
  local path=$1 end=$((SECONDS + ${2:-60}))
  while ((SECONDS <= end)); do
    [ -e "$path" ] && return 0
    sleep 0.1
  done
  [ -e "$path" ]
}

# Waits up to SECONDS for a file that the program started in the
# background makes on its way (a hold point it reaches, say); a run that
# ends first ends the wait. When the file never comes, fails with WHAT and
# what became of the run: its exit code, or what it still runs, then its
# output and the log's tail. The time is the clock's, not a count of
# naps: a nap that fails at once, on a machine that can start no more
# processes, does not shorten the wait.
run_reaches() {
  local path=$1 what=$3 end=$((SECONDS + $2))
  while ((SECONDS <= end)); do
    [ -e "$path" ] && return 0
    kill -0 "$INSTALLER_PID" 2>/dev/null || break
    sleep 0.1
  done
  # It may have come just before the end.
  [ -e "$path" ] && return 0
  kill -0 "$INSTALLER_PID" 2>/dev/null || installer_wait
  _fail "$what" "$(run_state)"
  return 1
}

# What the program started in the background has come to, once it has
# ended and been collected or while it still runs.
run_state() {
  if [ "${INSTALLER_COLLECTED:-}" = "$INSTALLER_PID" ]; then
    echo "the run ended with exit $RC"
  else
    echo "still running after the wait; its processes:"
    pstree -apl "$INSTALLER_PID" 2>/dev/null | head -12
  fi
  echo "-- stdout:"
  tail -12 "$OUT_FILE" 2>/dev/null
  echo "-- stderr:"
  tail -12 "$ERR_FILE" 2>/dev/null
  echo "-- log:"
  tail -20 "$LOG_FILE" 2>/dev/null
}

# Waits at most SECONDS for the program started in the background to end;
# false when it lives on.
installer_ends_within() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$INSTALLER_PID" 2>/dev/null || return 0
    sleep 0.1
  done
  return 1
}

# `/var/tmp/hold NAME`, called from a package script, an action or a hook,
# waits there while /var/tmp/hold-NAME exists; /var/tmp/held-NAME tells that
# it got there. hold_install puts it in place; holdpoint NAME prints the
# call for a script (a no-op where the hold is not installed).
hold_install() {
  printf '%s\n' '#!/bin/sh' '[ -e "/var/tmp/hold-$1" ] || exit 0' 'touch "/var/tmp/held-$1"' \
    'while [ -e "/var/tmp/hold-$1" ]; do sleep 0.1; done' >/var/tmp/hold
  chmod 755 /var/tmp/hold
}
holdpoint() { printf 'if [ -x /var/tmp/hold ]; then /var/tmp/hold %s; fi' "$1"; }

# The update server SERVER over HTTP, whose catalog stalls while
# /var/tmp/hold-catalog or /var/tmp/cut-catalog exists
# (lib/stalling_server.py). Sets HTTP_SOURCE (its products.inf3) and
# STALL_PID.
stalling_server_start() {
  local portfile=$WORK/stall.port
  rm -f "$portfile"
  "$TARVO_PYTHON" "$SCENARIO_TOP/tests/scenarios/lib/stalling_server.py" "$SERVER" "$portfile" \
    >>"$WORK/stall.log" 2>&1 &
  STALL_PID=$!
  if ! wait_for_file "$portfile" 20; then
    _fail "the update server did not start" "$(cat "$WORK/stall.log")"
    scenario_end
  fi
  HTTP_SOURCE=http://127.0.0.1:$(cat "$portfile")/products.inf3
}

# The usual command line of an operator: this source, the product, the
# latest release, then the arguments given.
tarvo_installer() {
  run_installer --source "$SOURCE" --select-product-id "$PRODUCT" --select-release-latest "$@"
}

# ------------------------------------------------------- the web back end

WEB_SOCKET=/var/quintarel/webui/socket
WEB_CLIENT="$SCENARIO_TOP/tests/scenarios/lib/webui_client.py"

# Whether anything listens on the web interface's port (8447).
web_port_listened() {
  awk '$2 ~ /:20FF$/ && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp /proc/net/tcp6
}

# Starts the installer as the web interface in the background (with the
# arguments given) and waits until its back end answers a ping.
web_start() {
  rm -f "$WEB_SOCKET"
  run_installer_async --web-interface --disable-browser --without-ssl "$@"
  local i
  for ((i = 0; i < 600; i++)); do
    if [ -S "$WEB_SOCKET" ] && _contains "$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" request \
      '<request><command value="ping"/></request>' 2>/dev/null)" 'status="ok"'; then
      return 0
    fi
    kill -0 "$INSTALLER_PID" 2>/dev/null || break
    sleep 0.1
  done
  _fail "the web back end did not come up" "$(cat "$ERR_FILE" 2>/dev/null; tail -30 "$LOG_FILE" 2>/dev/null)"
  return 1
}

# Waits (a bounded time) until the web interface at the address given
# serves its style sheet, or the installer has ended.
web_wait_serving() {
  local i
  for ((i = 0; i < 600; i++)); do
    curl -sk --max-time 2 -o /dev/null "$1/css/style.css" && return 0
    kill -0 "$INSTALLER_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# One request, the body of <request> after its command; the answer is OUT
# (expect_xml reads it). web_command NAME [COMMAND-ATTRIBUTES] [BODY]
web_command() {
  local xml="<request><command value=\"$1\" ${2:-}/>${3:-}</request>"
  OUT=$("$TARVO_PYTHON" "$WEB_CLIENT" "$WEB_SOCKET" request "$xml" 2>&1)
  RC=$?
  ERR=""
  RUN_ARGS="web: $1"
  [ -z "${SCENARIO_VERBOSE:-}" ] || printf '== %s\n%s\n' "$xml" "$OUT"
}

# Polls get_progress until the job reports finished (at most SECONDS).
web_wait_finished() {
  local seconds=${1:-120} i
  for ((i = 0; i < seconds * 2; i++)); do
    web_command get_progress_delta
    _contains "$OUT" 'status="completed"' && return 0
    _contains "$OUT" 'status="failed"' && return 0
    sleep 0.5
  done
  _fail "the installation job did not finish within ${seconds}s" "$OUT"
  return 1
}

# Ends the web interface with "exit" and waits for the program.
web_stop() {
  web_command exit
  installer_wait
}

# ------------------------------------------------------------ expectations

_fail() {
  SCENARIO_FAILURES=$((SCENARIO_FAILURES + 1))
  {
    echo "FAIL [$SCENARIO_NAME] $1"
    [ -n "${RUN_ARGS:-}" ] && echo "  last run: $RUN_ARGS (exit ${RC:-?})"
    [ -n "${2:-}" ] && printf '%s\n' "$2" | sed 's/^/  | /' | head -80
  } >&2
}

_pass() { local line=${1//$'\n'/ }; echo "ok   [$SCENARIO_NAME] $line"; }

expect_exit() {
  if [ "$RC" = "$1" ]; then
    _pass "exit code $1"
  else
    _fail "exit code $RC, expected $1" "$(printf 'stdout:\n%s\nstderr:\n%s' "$OUT" "$ERR" | tail -40)"
  fi
}

_contains() { case "$1" in *"$2"*) return 0 ;; esac; return 1; }

# The operator's console: standard output and standard error (messages
# of level 0 go to standard error).
expect_output_contains() {
  if _contains "$OUT$ERR" "$1"; then
    _pass "output holds: ${1:0:70}"
  else
    _fail "output lacks: $1" "$(printf '%s\n%s' "$OUT" "$ERR")"
  fi
}
# Standard output exactly (trailing line breaks aside, as the shell keeps it).
expect_output_is() {
  if [ "$OUT" = "$1" ]; then
    _pass "output is: ${1:0:70}"
  else
    _fail "output differs from: ${1:0:70}" "$(diff <(printf '%s\n' "$1") <(printf '%s\n' "$OUT") | head -40)"
  fi
}
expect_output_lacks() {
  if _contains "$OUT$ERR" "$1"; then
    _fail "output holds unexpectedly: $1" "$(printf '%s\n%s' "$OUT" "$ERR")"
  else
    _pass "output lacks: ${1:0:70}"
  fi
}
expect_stderr_contains() {
  if _contains "$ERR" "$1"; then
    _pass "stderr holds: ${1:0:70}"
  else
    _fail "stderr lacks: $1" "$ERR"
  fi
}
expect_log_contains() {
  if _contains "$(cat "$LOG_FILE" 2>/dev/null)" "$1"; then
    _pass "log holds: ${1:0:70}"
  else
    _fail "log lacks: $1" "$(tail -30 "$LOG_FILE" 2>/dev/null)"
  fi
}
expect_log_lacks() {
  if _contains "$(cat "$LOG_FILE" 2>/dev/null)" "$1"; then
    _fail "log holds unexpectedly: $1" "$(grep -F -- "$1" "$LOG_FILE" | head -5)"
  else
    _pass "log lacks: ${1:0:70}"
  fi
}

# Checks the XML status document on standard output: PATH is an
# ElementTree path from the root ("." for the root itself); each further
# argument is attr=value (exact), attr~=text (contains), attr!= (absent),
# count=N (matching elements), or text~=TEXT (the element's text holds it).
expect_xml() {
  local result
  result=$(printf '%s' "$OUT" | "$TARVO_PYTHON" -c '
import sys, xml.etree.ElementTree as ET
path, checks = sys.argv[1], sys.argv[2:]
try:
    root = ET.fromstring(sys.stdin.read())
except ET.ParseError as e:
    print("not an XML document: %s" % e); sys.exit(1)
found = [root] if path == "." else root.findall(path)
problems = []
for c in checks:
    if c.startswith("text~="):
        if not found or c[6:] not in "".join(found[0].itertext()):
            problems.append("text at %s lacks %r" % (path, c[6:]))
        continue
    if c.startswith("count="):
        if len(found) != int(c[6:]):
            problems.append("%d elements at %s, expected %s" % (len(found), path, c[6:]))
        continue
    if not found:
        problems.append("no element at %s" % path); break
    e = found[0]
    if c.endswith("!="):
        a = c[:-2]
        if a in e.attrib:
            problems.append("%s=%r present" % (a, e.attrib[a]))
    elif "~=" in c:
        a, v = c.split("~=", 1)
        if v not in e.attrib.get(a, ""):
            problems.append("%s=%r lacks %r" % (a, e.attrib.get(a), v))
    else:
        a, v = c.split("=", 1)
        if e.attrib.get(a) != v:
            problems.append("%s=%r, expected %r" % (a, e.attrib.get(a), v))
if not checks and not found:
    problems.append("no element at %s" % path)
print("; ".join(problems)); sys.exit(1 if problems else 0)
' "$@")
  if [ $? = 0 ]; then
    _pass "xml $*"
  else
    _fail "xml $*: $result" "$OUT"
  fi
}

# The installed version of a package (dpkg, or rpm for an .rpm road), or
# nothing.
installed_version() {
  if [ "${SCENARIO_PKG_DB:-dpkg}" = rpm ]; then
    rpm -q --qf '%{VERSION}-%{RELEASE}' "$1" 2>/dev/null | grep -v 'is not installed' || true
  else
    dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null | sed -n 's/^[ih]i *//p'
  fi
}

expect_installed() {
  local got
  got=$(installed_version "$1")
  if [ "$got" = "$2" ]; then
    _pass "$1 $2 installed"
  else
    _fail "$1 installed as '${got}', expected $2" "$(tail -20 "$LOG_FILE" 2>/dev/null)"
  fi
}
expect_not_installed() {
  local got
  got=$(installed_version "$1")
  if [ -z "$got" ]; then
    _pass "$1 not installed"
  else
    _fail "$1 installed as $got, expected none"
  fi
}

# expect_file PATH [TEXT]: the file exists (and holds TEXT).
expect_file() {
  if [ ! -e "$1" ]; then
    _fail "no file $1"
  elif [ $# -gt 1 ] && ! _contains "$(cat "$1")" "$2"; then
    _fail "$1 lacks: $2" "$(cat "$1")"
  else
    _pass "file $1${2:+ holds $2}"
  fi
}
expect_no_file() {
  if [ -e "$1" ]; then
    _fail "file $1 is there" "$(cat "$1" 2>/dev/null | head -10)"
  else
    _pass "no file $1"
  fi
}

# The value options.ini keeps for a product's setting, as written.
expect_option() {
  local product=$1 name=$2 value=$3
  local got
  got=$(awk -v p="[$product]" -v n="$name" '
    $0 == p { in_p = 1; next }
    /^\[/ { in_p = 0 }
    in_p && index($0, n "=") == 1 { print substr($0, length(n) + 2) }' "$OPTIONS_INI" 2>/dev/null)
  if [ "$got" = "$value" ]; then
    _pass "options.ini [$product] $name=$value"
  else
    _fail "options.ini [$product] $name is '$got', expected $value" "$(cat "$OPTIONS_INI" 2>/dev/null)"
  fi
}

# The installer lock is free: no running copy holds record 0.
# Each of the actions NAME... wrote its line to /var/tmp/actions exactly
# once. expect_ran_once LABEL NAME...
expect_ran_once() {
  local label=${1:+$1: } name count
  shift
  for name in "$@"; do
    count=$(grep -cx "$name" /var/tmp/actions 2>/dev/null || true)
    if [ "$count" = 1 ]; then
      _pass "${label}$name ran once"
    else
      _fail "${label}$name ran ${count:-0} times" "$(cat /var/tmp/actions 2>/dev/null)"
    fi
  done
}

# The status query says the last run finished (and did not fail). Ask it
# before anything else queries the status: a finished record read ends a
# cut run's status server, which takes the record with it.
# expect_last_run_finished [LABEL]
expect_last_run_finished() {
  local status label=${1:+$1: }
  status=$(cd / && "$TARVO_PROGRAM" --query-status --enable-xml-output </dev/null 2>&1)
  if _contains "$status" 'finished="true"' && ! _contains "$status" 'failed="true"'; then
    _pass "${label}the status query says the last run finished"
  else
    _fail "${label}the status query does not say the last run finished" "$status"
  fi
}

expect_lock_released() {
  local status
  status=$(cd / && "$TARVO_PROGRAM" --query-status </dev/null 2>&1)
  if _contains "$status" "$(msg status_not_locked)"; then
    _pass "installer lock released"
  else
    _fail "the installer lock is still held" "$status$(echo; ps -eo pid,ppid,stat,args | grep -v ' ps ')"
  fi
}

# A check left out because the program does it wrong; said once, loudly.
known_fault() { echo "SKIP [$SCENARIO_NAME] $*"; }

# Drops what the program printed on standard output before the XML
# declaration (see the known fault where it is used).
scenario_end() {
  # The program's log outlives the sandbox beside the program.
  local keep=${TARVO_SCENARIO_LOGS:-$(dirname "$TARVO_PROGRAM")/scenario-logs}
  if mkdir -p "$keep" 2>/dev/null; then
    cp "$LOG_FILE" "$keep/$SCENARIO_NAME.log" 2>/dev/null || true
  fi
  if [ "$SCENARIO_FAILURES" -gt 0 ]; then
    echo "$SCENARIO_NAME: $SCENARIO_FAILURES check(s) failed; log tail:" >&2
    tail -40 "$LOG_FILE" 2>/dev/null >&2
    exit 1
  fi
  echo "$SCENARIO_NAME: all checks passed"
  exit 0
}

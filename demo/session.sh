#!/usr/bin/env bash
# An operator's session with the demo update server: the releases on
# offer, the components of the latest one, an installation of two
# components with a setting, what got installed, and the removal. Runs
# where it is started: scripts/run.sh starts it inside the throw-away
# sandbox, or, with --on-this-machine, on the machine itself.
#
# usage: demo/session.sh PROGRAM TREE [LOG-COPY]
#   TREE: the update-server tree made by demo/build-packages.sh;
#   LOG-COPY: where the installer's log is copied at the end.
set -euo pipefail
program=$1 tree=$2 logcopy=${3:-}
[ -x "$program" ] && [ -f "$tree/products.inf3" ] || {
  echo "usage: demo/session.sh PROGRAM TREE [LOG-COPY]" >&2
  exit 2
}
log=/var/log/tarvo/install/quillomat3.log

bold='' plain=''
if [ -t 1 ]; then
  bold=$'\033[1m' plain=$'\033[0m'
fi
step=0
announce() {
  step=$((step + 1))
  printf '\n%s== %d. %s%s\n' "$bold" "$step" "$*" "$plain"
}
# Shows a command line the way an operator would type it, then runs it.
run() {
  local shown=() arg
  for arg in "$@"; do
    if [ "$arg" = "$program" ]; then
      shown+=(quintarel_installer)
    elif [[ "$arg" =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
      shown+=("$arg")
    else
      shown+=("'${arg//\'/\'\\\'\'}'")
    fi
  done
  printf '$ %s\n' "${shown[*]}"
  "$@"
}

restore=()
cleanup() {
  local pair
  for pair in "${restore[@]}"; do
    mv "${pair%%|*}" "${pair#*|}"
  done
  if [ -n "$logcopy" ] && [ -f "$log" ]; then
    cp "$log" "$logcopy"
  fi
}
trap cleanup EXIT

if [ -n "${TARVO_IN_SANDBOX:-}" ]; then
  # The sandbox reaches no mirror: apt-get sees only the demo repositories,
  # which stand for the system's own release too. Its host name is known
  # to no resolver.
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
    [ -e "$f" ] || continue
    mv "$f" "$f.demo-off"
    restore+=("$f.demo-off|$f")
  done
  echo "127.0.1.1 $(hostname)" >>/etc/hosts
fi

# A directory as the update server (over plain HTTP or FTP the installer
# warns that nothing on the way is authenticated).
source=(--source "$tree/products.inf3" --select-product-id tarvo)
announce "The update server: the catalog in $tree"
run cat "$tree/products.inf3"

announce "Every release of Tarvo on the server"
run "$program" "${source[@]}" --show-all-releases

announce "The releases offered for this machine"
run "$program" "${source[@]}" --show-releases

announce "The components of the latest release, with their settings"
run "$program" "${source[@]}" --select-release-latest --show-components --show-options

announce "Install the web and mail components of the latest release, with a mail domain of our own"
run "$program" "${source[@]}" --select-release-latest --install-component web --install-component mail \
  --set-option mail_domain=mail.demo.test

announce "What got installed: packages, bootstrap actions, the micro-update, the setting handed over"
run dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' 'tarvo-*'
run cat /var/lib/tarvo/actions.log
run cat /usr/share/tarvo/VERSION
run cat /etc/tarvo/mail.conf

announce "The components as the installer sees them now"
run "$program" "${source[@]}" --select-release-current --show-components

announce "Remove the components again"
run "$program" "${source[@]}" --remove-component mail --remove-component web --remove-component base

announce "What is left"
run dpkg-query -W -f='${Package} ${Version} ${db:Status-Abbrev}\n' 'tarvo-*' || true
run cat /var/lib/tarvo/actions.log
if [ -n "${TARVO_IN_SANDBOX:-}" ]; then
  printf '\nThe sandbox ends here and takes every change with it.\n'
else
  printf '\nLeft on this machine: the actions log /var/lib/tarvo, the installer log %s,\n' "$log"
  printf 'its micro-update records /var/quintarel and /root/.quillomat.\n'
fi
if [ -n "$logcopy" ]; then
  printf 'The installer log of this session: %s\n' "$logcopy"
fi

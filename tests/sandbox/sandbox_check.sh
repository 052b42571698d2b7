#!/usr/bin/env bash
# Proves the sandbox: what a command writes into the overlaid trees, /tmp and
# System V shared memory is gone afterwards, the checkout stays writable, and
# no network but loopback is reachable.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run="$here/sandbox-run"
tag="tarvo-sandbox-check-$$-$RANDOM"
work=$(mktemp -d "$here/.check.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

before=$(ls /run | grep '^tarvo-sandbox\.' || true)
"$run" bash -c "
set -e
for d in /etc /var /usr /opt /root /tmp; do echo x > \$d/$tag; done
mkdir -p /var/log/tarvo/install && echo x > /var/log/tarvo/install/$tag
python3 -c 'import sys' 2>/dev/null || true
# a System V segment in the sandbox's own IPC namespace
ipcmk -M 4096 >/dev/null
echo kept > '$work/from-inside'
hostname | grep -qx tarvo-sandbox
ip -o link | grep -v ' lo:' | grep -q . && exit 3
[ \"\$TARVO_IN_SANDBOX\" = 1 ]
"

# A root whose /etc/hosts has no localhost line gets one in the sandbox,
# and a root that has one keeps it as it is.
"$run" bash -c "
set -e
printf '127.0.1.1 host\n# 127.0.0.1 localhost\n::1 ip6-localhost\n' >/etc/hosts
'$run' grep -qx '127.0.0.1 localhost' /etc/hosts
printf '127.0.0.1\tlocalhost.localdomain localhost\n' >/etc/hosts
[ \"\$('$run' cat /etc/hosts)\" = \"\$(printf '127.0.0.1\tlocalhost.localdomain localhost')\" ]
" || fail "the sandbox's /etc/hosts lacks a localhost line or changed a present one"

for d in /etc /var /usr /opt /root /tmp /var/log/tarvo/install; do
  [ ! -e "$d/$tag" ] || { rm -f "$d/$tag"; fail "$d/$tag leaked out of the sandbox"; }
done
[ "$(cat "$work/from-inside")" = kept ] || fail "the checkout was not writable inside"
[ "$(hostname)" != tarvo-sandbox ] || fail "host name leaked"
# Other sandboxes may run at the same time: only a staging directory that
# appeared during this run and does not go away counts as left behind.
left=1
for _ in $(seq 50); do
  now=$(ls /run | grep '^tarvo-sandbox\.' || true)
  new=$(comm -13 <(echo "$before" | sort) <(echo "$now" | sort) | grep . || true)
  [ -z "$new" ] && { left=0; break; }
  sleep 0.2
done
[ "$left" = 0 ] || fail "staging directory left in /run: $new"
# Where namespaces cannot be made, one clear line says why and what to do.
fake="$work/fake-bin"
mkdir -p "$fake"
printf '#!/bin/sh\necho "unshare: cannot change root filesystem propagation: Invalid argument" >&2\nexit 1\n' >"$fake/unshare"
for answer in 1 0; do
  printf '#!/bin/sh\nexit %s\n' "$answer" >"$fake/mountpoint"
  chmod +x "$fake/unshare" "$fake/mountpoint"
  set +e
  said=$(PATH="$fake:$PATH" "$run" true 2>&1 >/dev/null)
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "without namespaces the exit code is $rc"
  [ "$(printf '%s\n' "$said" | wc -l)" = 1 ] || fail "not one line: $said"
  case "$answer:$said" in
    "1:sandbox-run: / is not a mount point"*"mount --bind / /"*) ;;
    "0:sandbox-run: this system does not let root create namespaces"*"Invalid argument"*) ;;
    *) fail "unclear message: $said" ;;
  esac
done

echo "sandbox check passed"

#!/usr/bin/env bash
# The programs the tests and scenarios run come with the packages of
# scripts/debian-packages.txt (or what they depend on), or with packages of
# priority "required", which every Debian root has: the README's test
# command on a fresh minimal root then finds them all.
set -u
# The packages' programs, not a user's own (pyenv shims, say).
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
top=$(cd "$(dirname "$0")/../.." && pwd)
# The wizard's pager, the repository, browser and console tools, the sandbox's.
programs=(less more createrepo_c rpm rpmbuild zypper gpg gpg-agent openssl curl ps pgrep ip tmux
  chromium chromedriver python3 dpkg-deb dpkg-scanpackages unshare nsenter script localedef zcat lz4)
listed=$(grep -v '^#' "$top/scripts/debian-packages.txt")
# shellcheck disable=SC2086
closure=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $listed 2>/dev/null | grep -v '^ ')
owner() {
  local path=$1 found
  # With merged /usr a program's path and its package's path may differ by /usr.
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
    found=$(dpkg -S "$candidate" 2>/dev/null) && { found=${found%%:*}; echo "${found%%,*}"; return; }
  done
}
failed=0
for program in "${programs[@]}"; do
  path=$(command -v "$program") || { echo "FAIL $program is not on this machine"; failed=1; continue; }
  package=$(owner "$path")
  if grep -qx -- "$package" <<<"$closure"; then
    echo "ok   $program: $package comes with the list"
  elif [ "$(dpkg-query -W -f='${Priority}' "$package" 2>/dev/null)" = required ]; then
    echo "ok   $program: $package is on every root"
  else
    echo "FAIL $program: its package '$package' neither comes with scripts/debian-packages.txt nor is required"
    failed=1
  fi
done
exit $failed

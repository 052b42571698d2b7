#!/usr/bin/env bash
# Builds the demo update server: copies demo/tree to OUTDIR, builds the
# .deb packages of both Tarvo releases, makes one signed APT repository per
# release with a throw-away key, and writes the build files and the patch
# list from their templates (*.in) with the packages' digests, sizes and
# the repository key filled in. Needs dpkg-deb, dpkg-scanpackages, gpg and
# python3; no network. Nothing it makes belongs in git.
#
# usage: demo/build-packages.sh [OUTDIR]     (default: build/demo)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$top/build/demo}
out=$(mkdir -p "$out" && cd "$out" && pwd)
# Only a directory this script made is emptied again.
if [ -n "$(ls -A "$out")" ] && [ ! -f "$out/.tarvo-demo" ]; then
  echo "build-packages.sh: $out is not empty and was not made by this script" >&2
  exit 2
fi

. "$top/tests/scenarios/lib/repo.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-demo.XXXXXX")
trap 'tarvo_repo_cleanup; rm -rf "$work"' EXIT

find "$out" -mindepth 1 -delete
touch "$out/.tarvo-demo"
cp -r "$top/demo/tree/." "$out/"
find "$out" -name '*.in' -delete

# The packages of one release, into that release's repository.
# usage: build_release VERSION (1.0.0 or 1.1.0)
build_release() {
  local version=$1 release=${1%.0}
  local pool="$out/tarvo/$release/debian-12/pool"
  local core="tarvo-core (>= $version)"
  tarvo_make_deb "$pool" tarvo-core "$version-1" \
    file=/usr/share/tarvo/VERSION:"Tarvo $version" \
    postinst='mkdir -p /var/lib/tarvo' >/dev/null
  tarvo_make_deb "$pool" tarvo-web "$version-1" depends="$core" \
    file=/etc/tarvo/web.conf:"listen=8880" \
    file=/usr/share/tarvo/web/index.html:"<h1>Tarvo $version</h1>" >/dev/null
  # The installer hands the component settings over in the product's
  # parameters file while the packages install.
  tarvo_make_deb "$pool" tarvo-mail "$version-1" depends="$core" \
    postinst='grep "^mail_" /var/lib/tarvo-install-settings >/etc/tarvo/mail.conf 2>/dev/null || true' \
    postrm='[ "$1" != purge ] || rm -f /etc/tarvo/mail.conf' \
    file=/usr/share/tarvo/mail/README:"Tarvo mail $version" >/dev/null
  if [ "$release" != 1.0 ]; then
    tarvo_make_deb "$pool" tarvo-backup "$version-1" depends="$core" \
      file=/etc/tarvo/backup.conf:"keep_days=7" >/dev/null
  fi
  tarvo_apt_repo "$out/tarvo/$release/debian-12" >/dev/null

  # NAME<tab>attributes of its package element, for the templates.
  local deb element attrs
  : >"$work/packages-$release.txt"
  for deb in "$pool"/*.deb; do
    element=$(tarvo_package_element "$deb")
    attrs=${element#<package }
    attrs=${attrs%></package>}
    printf '%s\t%s\n' "$(dpkg-deb -f "$deb" Package)" "$attrs" >>"$work/packages-$release.txt"
  done
}

build_release 1.0.0
build_release 1.1.0

# Fills one template: @NAME@ with a package's attributes, @GPG_PUBLIC_KEY@
# with the repository key, @MD5:path@ with the digest of a file next to it.
fill() {
  "$TARVO_PYTHON" - "$@" <<'EOF'
import hashlib, os, re, sys
template, target, packages, keyfile = sys.argv[1:]
text = open(template).read()
attrs = dict(line.rstrip("\n").split("\t", 1) for line in open(packages) if line.strip())
# Line ends as character references: the installer's XML reader folds
# literal ones into blanks, which breaks the armored key.
key = open(keyfile).read().strip().replace("\n", "&#10;")
here = os.path.dirname(target)
def one(m):
    word = m.group(1)
    if word == "GPG_PUBLIC_KEY":
        return key
    if word.startswith("MD5:"):
        return hashlib.md5(open(os.path.join(here, word[4:]), "rb").read()).hexdigest()
    if word in attrs:
        return attrs[word]
    sys.exit("%s: nothing known for @%s@" % (template, word))
open(target, "w").write(re.sub(r"@([A-Za-z0-9_.:/-]+)@", one, text))
EOF
}

for release in 1.0 1.1; do
  for template in "$top/demo/tree/tarvo/$release"/*.in; do
    name=$(basename "$template" .in)
    fill "$template" "$out/tarvo/$release/$name" "$work/packages-$release.txt" \
      "$out/tarvo/$release/debian-12/public.key"
  done
done
# APT and the HTTP server read the tree as other users.
chmod -R a+rX "$out"
echo "$out"

# Fixture builders for packages, package repositories and update servers,
# made at run time from plain text. Source this file; it keeps no state of
# its own beyond the throw-away signing key and the list of servers started.
#
#   deb=$(tarvo_make_deb "$pool" tarvo-mail 1.0-1 depends=tarvo-core \
#         postinst='echo configured >/var/tmp/mail' file=/etc/tarvo/mail.conf:port=25)
#   rpm=$(tarvo_make_rpm "$dist" tarvo-mail 1.0-1 requires=tarvo-core arch=x86_64)
#   key=$(tarvo_apt_repo "$pool")          # indexes, Release, signatures; prints the public key file
#   tarvo_gpg_key_element "$key"           # <gpg_public_key> of a build file, the key's lines kept
#   tarvo_package_element "$deb"           # <package name=... md5=... size=.../> for a build file
#   tarvo_rpm_headers "$dist"              # the headers file of an RPM build directory; prints its name
#   url=$(tarvo_serve "$tree")             # http://127.0.0.1:PORT, serving $tree
#   tarvo_repo_cleanup                     # stops the servers and the key's gpg-agent
#
# Package keys (both builders): depends= (requires= for RPM), conflicts=,
# provides=, replaces=/obsoletes=, arch=, preinst=, postinst=, prerm=,
# postrm= (script text), file=/abs/path:content (repeatable). A VERSION
# "1.0-1" is version 1.0, release 1; a VERSION without a hyphen has no
# release for Debian and release 1 for RPM.

TARVO_PYTHON=${TARVO_PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}

_tarvo_die() {
  echo "repo.sh: $*" >&2
  return 1
}

# Splits the key=value arguments into _tarvo_kv (an associative array of
# single keys) and _tarvo_files (the file= entries, in order).
_tarvo_parse_keys() {
  declare -gA _tarvo_kv=()
  _tarvo_files=()
  local arg
  for arg in "$@"; do
    case "$arg" in
      file=*) _tarvo_files+=("${arg#file=}") ;;
      *=*) _tarvo_kv[${arg%%=*}]=${arg#*=} ;;
      *) _tarvo_die "not a key=value argument: $arg" || return 1 ;;
    esac
  done
}

# Writes the file= entries below ROOT.
_tarvo_write_files() {
  local root=$1 entry path
  for entry in "${_tarvo_files[@]}"; do
    path=${entry%%:*}
    case "$path" in
      /*) ;;
      *) _tarvo_die "file= needs an absolute path: $entry" || return 1 ;;
    esac
    mkdir -p "$root$(dirname "$path")"
    printf '%s\n' "${entry#*:}" >"$root$path"
  done
}

tarvo_make_deb() {
  local outdir=$1 name=$2 version=$3
  shift 3 || { _tarvo_die "usage: tarvo_make_deb OUTDIR NAME VERSION [key=value ...]"; return 1; }
  _tarvo_parse_keys "$@" || return 1
  local arch=${_tarvo_kv[arch]:-all}
  local tree
  tree=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-deb.XXXXXX") || return 1
  chmod 755 "$tree"
  mkdir -p "$tree/DEBIAN" "$tree/usr/share/doc/$name" "$outdir"
  {
    echo "Package: $name"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: Tarvo Tests <tests@tarvo.example>"
    [ -n "${_tarvo_kv[depends]:-}" ] && echo "Depends: ${_tarvo_kv[depends]}"
    [ -n "${_tarvo_kv[conflicts]:-}" ] && echo "Conflicts: ${_tarvo_kv[conflicts]}"
    [ -n "${_tarvo_kv[provides]:-}" ] && echo "Provides: ${_tarvo_kv[provides]}"
    [ -n "${_tarvo_kv[replaces]:-}" ] && echo "Replaces: ${_tarvo_kv[replaces]}"
    echo "Description: test package $name"
  } >"$tree/DEBIAN/control"
  local script
  for script in preinst postinst prerm postrm; do
    [ -n "${_tarvo_kv[$script]:-}" ] || continue
    printf '#!/bin/sh\nset -e\n%s\n' "${_tarvo_kv[$script]}" >"$tree/DEBIAN/$script"
    chmod 755 "$tree/DEBIAN/$script"
  done
  echo "$name $version" >"$tree/usr/share/doc/$name/README"
  _tarvo_write_files "$tree" || { rm -rf "$tree"; return 1; }
  local deb="$outdir/${name}_${version#*:}_${arch}.deb"
  if ! dpkg-deb -Znone --root-owner-group -b "$tree" "$deb" >/dev/null; then
    rm -rf "$tree"
    _tarvo_die "dpkg-deb failed for $name $version"
    return 1
  fi
  rm -rf "$tree"
  echo "$deb"
}

# RPM dependency lists are comma-separated like Debian's; "a (>= 1.0)"
# becomes "a >= 1.0".
_tarvo_rpm_deps() {
  echo "$1" | sed -e 's/(\s*\([<>=]*\)\s*\([^)]*\))/\1 \2/g'
}

tarvo_make_rpm() {
  local outdir=$1 name=$2 full=$3
  shift 3 || { _tarvo_die "usage: tarvo_make_rpm OUTDIR NAME VERSION [key=value ...]"; return 1; }
  _tarvo_parse_keys "$@" || return 1
  local version=$full release=1
  case "$full" in
    *-*) version=${full%-*} release=${full##*-} ;;
  esac
  local arch=${_tarvo_kv[arch]:-noarch}
  local top
  top=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-rpm.XXXXXX") || return 1
  mkdir -p "$top/stage/usr/share/doc/$name" "$top/SPECS" "$outdir"
  echo "$name $full" >"$top/stage/usr/share/doc/$name/README"
  _tarvo_write_files "$top/stage" || { rm -rf "$top"; return 1; }
  local requires=${_tarvo_kv[requires]:-${_tarvo_kv[depends]:-}}
  local obsoletes=${_tarvo_kv[obsoletes]:-${_tarvo_kv[replaces]:-}}
  {
    echo "Name: $name"
    echo "Version: $version"
    echo "Release: $release"
    echo "Summary: test package $name"
    echo "License: none"
    echo "BuildArch: $arch"
    echo "AutoReqProv: no"
    [ -n "$requires" ] && echo "Requires: $(_tarvo_rpm_deps "$requires")"
    [ -n "${_tarvo_kv[conflicts]:-}" ] && echo "Conflicts: $(_tarvo_rpm_deps "${_tarvo_kv[conflicts]}")"
    [ -n "${_tarvo_kv[provides]:-}" ] && echo "Provides: $(_tarvo_rpm_deps "${_tarvo_kv[provides]}")"
    [ -n "$obsoletes" ] && echo "Obsoletes: $(_tarvo_rpm_deps "$obsoletes")"
    echo "%description"
    echo "test package $name"
    echo "%install"
    echo "cp -a $top/stage/. %{buildroot}/"
    local section script
    for section in pre:preinst post:postinst preun:prerm postun:postrm; do
      script=${_tarvo_kv[${section#*:}]:-}
      [ -n "$script" ] || continue
      echo "%${section%%:*}"
      echo "$script"
    done
    echo "%files"
    (cd "$top/stage" && find . -type f | sed 's|^\.||')
  } >"$top/SPECS/$name.spec"
  local rpm="$outdir/$name-$version-$release.$arch.rpm"
  if ! rpmbuild -bb --quiet \
      --define "_topdir $top" --define "_rpmdir $outdir" \
      --define '_build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm' \
      --define 'debug_package %{nil}' --define '__os_install_post %{nil}' \
      --define '_build_id_links none' --define '_binary_payload w0.ufdio' \
      ${arch:+$([ "$arch" = noarch ] || echo "--target $arch")} "$top/SPECS/$name.spec" >"$top/log" 2>&1 || [ ! -f "$rpm" ]; then
    cat "$top/log" >&2
    rm -rf "$top"
    _tarvo_die "rpmbuild failed for $name $full"
    return 1
  fi
  rm -rf "$top"
  echo "$rpm"
}

# The throw-away signing key, made once per shell in its own gpg home.
_tarvo_gpg() {
  # $$ is the top shell's id in command substitutions too: one key a shell.
  : "${TARVO_GNUPGHOME:=${TMPDIR:-/tmp}/tarvo-gpg.$$}"
  export TARVO_GNUPGHOME
  if [ ! -d "$TARVO_GNUPGHOME" ]; then
    mkdir -m 700 "$TARVO_GNUPGHOME" || return 1
    GNUPGHOME=$TARVO_GNUPGHOME gpg --batch --quiet --pinentry-mode loopback --passphrase '' \
      --quick-gen-key "Tarvo Test Repository <repo@tarvo.example>" ed25519 sign never 2>/dev/null ||
      { _tarvo_die "gpg could not make a key"; return 1; }
  fi
  GNUPGHOME=$TARVO_GNUPGHOME gpg --batch --quiet --yes --pinentry-mode loopback --passphrase '' "$@"
}

# An APT repository over the .debs found below DIR: DIR/dists/SUITE with
# SUITE "stable" (TARVO_APT_SUITE) and the section "main"; its Release
# stands for the system's own release (Codename and Version of this
# system) so that apt-get needs no other source. Signed with the
# throw-away key, whose armored public key goes to DIR/public.key (the
# text of a build file's gpg_public_key); prints that file's path.
tarvo_apt_repo() {
  local dir=$1
  [ -d "$dir" ] || { _tarvo_die "usage: tarvo_apt_repo DIR"; return 1; }
  local suite=${TARVO_APT_SUITE:-stable}
  local dists="$dir/dists/$suite"
  local codename version
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-$suite}")
  version=$(cat /etc/debian_version)
  local arch rel sums="" all
  # One scan; each architecture's index takes its own packages and "all".
  all=$(cd "$dir" && dpkg-scanpackages --multiversion . 2>/dev/null) || return 1
  for arch in amd64 i386; do
    rel="main/binary-$arch/Packages"
    mkdir -p "$dists/main/binary-$arch"
    printf '%s\n' "$all" | awk -v arch="$arch" 'BEGIN { RS = ""; ORS = "\n\n" }
      $0 ~ "\nArchitecture: (all|" arch ")\n" { print }' >"$dists/$rel"
    gzip -9nkf "$dists/$rel"
    local f
    for f in "$rel" "$rel.gz"; do
      sums+=" $(sha256sum "$dists/$f" | cut -d' ' -f1) $(stat -c %s "$dists/$f") $f"$'\n'
    done
  done
  {
    echo "Origin: Tarvo Tests"
    echo "Label: Tarvo Tests"
    echo "Suite: $suite"
    echo "Codename: $codename"
    echo "Version: $version"
    echo "Architectures: amd64 i386"
    echo "Components: main"
    echo "Date: $(date -Ru)"
    echo "SHA256:"
    printf '%s' "$sums"
  } >"$dists/Release"
  rm -f "$dists/InRelease" "$dists/Release.gpg"
  _tarvo_gpg --clearsign -o "$dists/InRelease" "$dists/Release" || return 1
  _tarvo_gpg -abs -o "$dists/Release.gpg" "$dists/Release" || return 1
  _tarvo_gpg --armor --export "repo@tarvo.example" >"$dir/public.key" || return 1
  # APT reads file sources as its own unprivileged user.
  chmod -R a+rX "$dir"
  echo "$dir/public.key"
}

# An rpm-md repository over the .rpms in DIR (createrepo_c), its
# repomd.xml signed with the throw-away key (TARVO_GNUPGHOME picks another
# one), whose armored public key goes to DIR/public.key; prints that path.
tarvo_rpm_md_repo() {
  local dir=$1
  [ -d "$dir" ] || { _tarvo_die "usage: tarvo_rpm_md_repo DIR"; return 1; }
  createrepo_c --quiet --update "$dir" >/dev/null || { _tarvo_die "createrepo_c failed for $dir"; return 1; }
  rm -f "$dir/repodata/repomd.xml.asc"
  _tarvo_gpg --detach-sign --armor -o "$dir/repodata/repomd.xml.asc" "$dir/repodata/repomd.xml" || return 1
  _tarvo_gpg --armor --export "repo@tarvo.example" >"$dir/public.key" || return 1
  chmod -R a+rX "$dir"
  echo "$dir/public.key"
}

# The build file's gpg_public_key element for an armored key file, its
# lines as they are.
tarvo_gpg_key_element() {
  [ -f "$1" ] || { _tarvo_die "no key file $1"; return 1; }
  printf '<gpg_public_key>\n%s\n</gpg_public_key>' "$(cat "$1")"
}

_tarvo_xml_attr() {
  local text=$1
  # Quoted replacements: bash 5.2 reads a bare "&" there as the match.
  text=${text//&/"&amp;"}
  text=${text//</"&lt;"}
  text=${text//>/"&gt;"}
  text=${text//\"/"&quot;"}
  printf '%s' "$text"
}

# The build file's package element for a built .deb or .rpm; INNER goes
# inside it (a settings description, say).
tarvo_package_element() {
  local file=$1 inner=${2:-}
  [ -f "$file" ] || { _tarvo_die "no package file $file"; return 1; }
  local name full version release arch buildtime
  case "$file" in
    *.deb)
      { read -r name && read -r full && read -r arch; } < <(
        dpkg-deb -f "$file" Package Version Architecture | sed 's/^[^:]*: //')
      version=$full release=""
      case "$full" in
        *-*) version=${full%-*} release=${full##*-} ;;
      esac
      buildtime=$(stat -c %Y "$file")
      ;;
    *.rpm)
      IFS=$'\t' read -r name version release arch buildtime < <(
        rpm -qp --nosignature --qf '%{NAME}\t%{VERSION}\t%{RELEASE}\t%{ARCH}\t%{BUILDTIME}\n' "$file" 2>/dev/null)
      ;;
    *) _tarvo_die "neither a .deb nor an .rpm: $file"; return 1 ;;
  esac
  local md5 size
  md5=$(md5sum "$file" | cut -d' ' -f1)
  size=$(stat -c %s "$file")
  printf '<package name="%s" file="%s" version="%s" release="%s" md5="%s" buildtime="%s" size="%s" arch="%s">%s</package>\n' \
    "$(_tarvo_xml_attr "$name")" "$(_tarvo_xml_attr "$(basename "$file")")" "$(_tarvo_xml_attr "$version")" \
    "$(_tarvo_xml_attr "$release")" "$md5" "$buildtime" "$size" "$(_tarvo_xml_attr "$arch")" "$inner"
}

# The headers file of an RPM build directory: every .rpm in DIR described
# in the package cache text format, gzip-compressed, as DIR/NAME (default
# headers.hdr.gz; the build file's headers_file). Prints NAME.
tarvo_rpm_headers() {
  local dir=$1 name=${2:-headers.hdr.gz}
  [ -d "$dir" ] || { _tarvo_die "usage: tarvo_rpm_headers DIR [NAME]"; return 1; }
  local rpm
  {
    for rpm in "$dir"/*.rpm; do
      [ -f "$rpm" ] || continue
      echo "F:$(basename "$rpm")"
      rpm -qp --nosignature --qf 'N:%{NAME}\nE:%{EPOCH}\nV:%{VERSION}\nL:%{RELEASE}\nA:%{ARCH}\n' "$rpm" 2>/dev/null
      echo "s:$(stat -c %s "$rpm")"
      rpm -qp --nosignature --qf 'B:%{BUILDTIME}\n' "$rpm" 2>/dev/null
      echo "M:$(md5sum "$rpm" | cut -d' ' -f1)"
      rpm -qp --nosignature --qf '[R:%{REQUIRENAME} %{REQUIREFLAGS:depflags} %{REQUIREVERSION}\n]' "$rpm" 2>/dev/null |
        grep -v '^R:rpmlib('
      rpm -qp --nosignature --qf '[P:%{PROVIDENAME} %{PROVIDEFLAGS:depflags} %{PROVIDEVERSION}\n]' "$rpm" 2>/dev/null
      rpm -qp --nosignature --qf '[C:%{CONFLICTNAME} %{CONFLICTFLAGS:depflags} %{CONFLICTVERSION}\n]' "$rpm" 2>/dev/null
      rpm -qp --nosignature --qf '[O:%{OBSOLETENAME} %{OBSOLETEFLAGS:depflags} %{OBSOLETEVERSION}\n]' "$rpm" 2>/dev/null
      echo "X:"
    done
  } | gzip -9n >"$dir/$name" || return 1
  echo "$name"
}

# Serves DIR over HTTP on 127.0.0.1 on a free port, in the background;
# prints the base URL. tarvo_repo_cleanup stops every server started.
tarvo_serve() {
  local dir=$1
  [ -d "$dir" ] || { _tarvo_die "usage: tarvo_serve DIR"; return 1; }
  : "${TARVO_SERVE_STATE:=${TMPDIR:-/tmp}/tarvo-serve.$$}"
  export TARVO_SERVE_STATE
  mkdir -p "$TARVO_SERVE_STATE"
  local portfile
  portfile=$(mktemp "$TARVO_SERVE_STATE/port.XXXXXX")
  "$TARVO_PYTHON" - "$dir" "$portfile" >>"$TARVO_SERVE_STATE/log" 2>&1 <<'EOF' &
import functools, http.server, os, sys
directory, portfile = sys.argv[1], sys.argv[2]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=directory)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile + ".ready")
server.serve_forever()
EOF
  echo $! >>"$TARVO_SERVE_STATE/pids"
  local i
  for i in $(seq 100); do
    if [ -s "$portfile.ready" ]; then
      echo "http://127.0.0.1:$(cat "$portfile.ready")"
      rm -f "$portfile" "$portfile.ready"
      return 0
    fi
    sleep 0.05
  done
  _tarvo_die "the HTTP server for $dir did not start"
  return 1
}

# Stops the servers tarvo_serve started and the signing key's agent.
tarvo_repo_cleanup() {
  # The builders may have run in command substitutions: their state
  # lies where they put it, under this shell's id.
  local state=${TARVO_SERVE_STATE:-${TMPDIR:-/tmp}/tarvo-serve.$$}
  local home=${TARVO_GNUPGHOME:-${TMPDIR:-/tmp}/tarvo-gpg.$$}
  if [ -f "$state/pids" ]; then
    local pid
    while read -r pid; do
      kill "$pid" 2>/dev/null || true
    done <"$state/pids"
  fi
  rm -rf "$state"
  if [ -d "$home" ]; then
    GNUPGHOME=$home gpgconf --kill all 2>/dev/null || true
    rm -rf "$home"
  fi
  unset TARVO_SERVE_STATE TARVO_GNUPGHOME
}

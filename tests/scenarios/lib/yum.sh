# The yum road's stand-ins, put in place inside the sandbox: a yum command
# ("yum info" and "yum -y install yum") and yum's library modules over
# Debian's dnf, which the installer's yum installation script imports, so
# that the script resolves and installs real rpms from rpm-md repositories.
# Each stand-in notes what it is asked in YUM_STANDIN_LOG; a scenario asks
# for failures with marker files in YUM_STANDIN_FAIL (see the library's
# header). The script runs under python 3 only: Debian 12 offers no
# python 2, which el5 to el7 run it with.

YUM_STANDIN=$SCENARIO_TOP/tests/scenarios/lib/yum-standin
YUM_STANDIN_LOG=/var/log/yum-standin.log
YUM_STANDIN_FAIL=/var/lib/yum-standin
export YUM_STANDIN_LOG YUM_STANDIN_FAIL

yum_standin_install() {
  local site=/usr/lib/python3/dist-packages
  [ -e /usr/bin/python ] || ln -s python3 /usr/bin/python
  rm -rf "$site/yum"
  cp -r "$YUM_STANDIN/python/yum" "$site/yum"
  mkdir -p /usr/share/yum-cli /etc/yum.repos.d
  cp "$YUM_STANDIN/yum-cli/output.py" /usr/share/yum-cli/output.py
  install -m 755 "$YUM_STANDIN/bin/yum" /usr/bin/yum
  : >"$YUM_STANDIN_LOG"
  mkdir -p "$YUM_STANDIN_FAIL"
  # The shell that rpm's scriptlets need, as every yum system has it.
  local base=$WORK/yum-base-system
  rpm -q yum-standin-shell >/dev/null 2>&1 ||
    rpm -i --nodeps "$(tarvo_make_rpm "$base" yum-standin-shell 1.0-1 provides=/bin/sh)" >/dev/null 2>&1
}

# The system's own enabled repository: an rpm-md repository of the
# packages in DIR, looked at anew by every yum run.
yum_system_repo() {
  local dir=$1
  mkdir -p "$dir"
  createrepo_c --quiet "$dir" >/dev/null || return 1
  # dnf may keep the metadata of a repository rewritten within the same
  # second as still fresh: drop its cache so the next call reads the new.
  rm -rf /var/cache/dnf
  printf '[system]\nname=system\nbaseurl=file://%s\nenabled=1\ngpgcheck=0\nmetadata_expire=0\n' "$dir" >/etc/yum.repos.d/system.repo
}

# The release's package directory as an rpm-md repository too.
yum_release_repo() {
  createrepo_c --quiet "$POOL" >/dev/null
}

# Signs the rpms in DIR with the maker's throw-away RSA key (made once);
# YUM_SIGNING_KEY is then its armored public key file.
yum_sign_packages() {
  local dir=$1 home=$WORK/rpm-gpg uid="Tarvo Test Signing <rpm@tarvo.example>"
  YUM_SIGNING_KEY=$home/public.key
  if [ ! -d "$home" ]; then
    mkdir -m 700 "$home"
    gpg --homedir "$home" --batch --quiet --passphrase '' --quick-gen-key "$uid" rsa2048 sign never 2>/dev/null ||
      return 1
    gpg --homedir "$home" --batch --quiet --armor --export "$uid" >"$YUM_SIGNING_KEY" || return 1
  fi
  local rpm
  for rpm in "$dir"/*.rpm; do
    rpmsign --addsign --define '__gpg /usr/bin/gpg' --define "_gpg_path $home" --define "_gpg_name $uid" \
      "$rpm" >/dev/null || return 1
  done
}

# The up2date road's stand-ins, put in place inside the sandbox: up2date's
# configuration module, which the installer's configure script imports, and
# an up2date-nox over Debian's dnf that installs from the yum and dir
# channels of the sources file; each says in its header where it differs
# from up2date 4. Each notes what it is asked in UP2DATE_STANDIN_LOG.

UP2DATE_STANDIN=$SCENARIO_TOP/tests/scenarios/lib/up2date-standin
UP2DATE_STANDIN_LOG=/var/log/up2date-standin.log
export UP2DATE_STANDIN_LOG

# A server registered with the RedHat Network, whose up2date configuration
# and sources file hold what the arguments say.
up2date_standin_install() {
  local config=$1 sources=$2
  [ -e /usr/bin/python ] || ln -s python3 /usr/bin/python
  mkdir -p /usr/share/rhn /etc/sysconfig/rhn
  rm -rf /usr/share/rhn/up2date_client
  cp -r "$UP2DATE_STANDIN/rhn/up2date_client" /usr/share/rhn/up2date_client
  install -m 755 "$UP2DATE_STANDIN/bin/up2date-nox" /usr/bin/up2date-nox
  echo "registered" >/etc/sysconfig/rhn/systemid
  printf '%s\n' "$config" >/etc/sysconfig/rhn/up2date
  printf '%s\n' "$sources" >/etc/sysconfig/rhn/sources
  : >"$UP2DATE_STANDIN_LOG"
}

# The web interface's login through the real PAM stack, pointed by
# pam_wrapper at accounts of the scenario's own. Source it after
# scenario.sh, then
#   pam_accounts root "root's password" [daemon daemon-pass ...]
#   pam_wrapped run_installer_async --web-interface ...
# PAM_SERVICE is the service the installer picks on this system.

pam_accounts() {
  PAM_SERVICE=other
  local s
  for s in system-auth common-auth; do
    if [ -e "/etc/pam.d/$s" ]; then PAM_SERVICE=$s; break; fi
  done
  PAM_DIR=$WORK/pam
  mkdir -p "$PAM_DIR"
  : >"$PAM_DIR/passdb"
  while [ $# -ge 2 ]; do
    printf '%s:%s:%s\n' "$1" "$2" "$PAM_SERVICE" >>"$PAM_DIR/passdb"
    shift 2
  done
  local matrix=/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so
  printf 'auth required %s passdb=%s\naccount required %s passdb=%s\n' \
    "$matrix" "$PAM_DIR/passdb" "$matrix" "$PAM_DIR/passdb" >"$PAM_DIR/$PAM_SERVICE"
}

# Runs COMMAND (a run_installer function) with pam_wrapper preloaded.
pam_wrapped() {
  LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libpam_wrapper.so PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=$PAM_DIR \
    UID_WRAPPER_DISABLE_DEEPBIND=1 ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" "$@"
}

# Adds to the service a module (pam_exec of a script) that never returns
# while the file $PAM_DIR/stall is there. Call after pam_accounts.
pam_stalling_module() {
  printf '#!/bin/sh\n[ -e %s/stall ] || exit 0\nexec sleep 617\n' "$PAM_DIR" >"$PAM_DIR/stall.sh"
  chmod 700 "$PAM_DIR/stall.sh"
  printf 'auth required /lib/x86_64-linux-gnu/security/pam_exec.so quiet %s\n' "$PAM_DIR/stall.sh" \
    >>"$PAM_DIR/$PAM_SERVICE"
}

# Adds a module that hangs the first check after the file $PAM_DIR/stall-once
# appears: that check takes it (as stall-once.taken) and hangs while that
# file is there; the checks after it pass. Call after pam_accounts.
pam_stalling_once_module() {
  printf '#!/bin/sh\nmv %s/stall-once %s/stall-once.taken 2>/dev/null || exit 0\nwhile [ -e %s/stall-once.taken ]; do sleep 0.1; done\n' \
    "$PAM_DIR" "$PAM_DIR" "$PAM_DIR" >"$PAM_DIR/stall-once.sh"
  chmod 700 "$PAM_DIR/stall-once.sh"
  printf 'auth required /lib/x86_64-linux-gnu/security/pam_exec.so quiet %s\n' "$PAM_DIR/stall-once.sh" \
    >>"$PAM_DIR/$PAM_SERVICE"
}

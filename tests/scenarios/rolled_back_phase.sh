#!/usr/bin/env bash
# A preparation (then a finishing) action fails once and the product's
# rollback undoes what the phase had done; once more the run is killed
# (-9) while it undoes. The operator mends the cause and runs the same
# command again: that run does the whole phase again, not only the failed
# action, and the system ends as a clean installation leaves it; what the
# phase before it did is not done twice. A build whose phases have no
# rollback undid nothing: there the next run goes on after the actions
# that were done, and a first action that cannot be done twice (it makes
# a directory, as adding a user would) does not stop it.
source "$(dirname "$0")/lib/scenario.sh"

# An action notes its name and leaves its mark; a phase's first one makes
# its mark as a directory and fails when it is there; a failing one fails
# while /var/tmp/fail-NAME exists; an undo takes the phase's first mark
# away, then waits while /var/tmp/hold-undo exists.
step() { printf 'echo %s >>/var/tmp/actions; touch /var/tmp/made-%s' "$1" "$1"; }
once_step() { printf 'echo %s >>/var/tmp/actions; mkdir /var/tmp/made-%s' "$1" "$1"; }
failing_step() { printf 'if [ -e /var/tmp/fail-%s ]; then exit 1; fi; %s' "$1" "$(step "$1")"; }
undo() {
  printf 'echo %s-undo >>/var/tmp/actions; rm -rf /var/tmp/made-%s1; touch /var/tmp/undoing; %s' \
    "$1" "$1" 'while [ -e /var/tmp/hold-undo ]; do sleep 0.1; done'
}

server_new
deb_built=""
# The release's build with the phases' rollbacks (yes) or without (no).
publish() {
  release_new TARVO_18 18.0
  [ -n "$deb_built" ] || deb tarvo-core 18.0-1
  deb_built=yes
  component base tarvo-core
  local undo_prep="" undo_post=""
  if [ "$1" = yes ]; then
    undo_prep=$(action prep 0 "$(undo prep)" 'stage="rollback"')
    undo_post=$(action post 0 "$(undo post)" 'stage="rollback"')
  fi
  build_xml "<bootstrapper>$(
    action prep 1 "$(once_step prep1)")$(action prep 2 "$(failing_step prep2)")$undo_prep$(
    action post 1 "$(once_step post1)")$(action post 2 "$(failing_step post2)")$undo_post</bootstrapper>"
  release_end
  catalog_publish
  published=$1
}
published=""

# PHASE, KILL when the run is killed during the undo, ROLLBACKS,
# ACTIONS-OF-BOTH-RUNS
for case in "prep - yes prep1 prep-undo prep1 prep2 post1 post2" \
  "post - yes prep1 prep2 post1 post-undo post1 post2" \
  "prep KILL yes prep1 prep-undo prep1 prep2 post1 post2" \
  "prep - no prep1 prep2 post1 post2"; do
  read -r phase kill rollbacks expected <<<"$case"
  echo "== $phase fails once$([ "$kill" = KILL ] && echo ", killed while it undoes")$(
    [ "$rollbacks" = no ] && echo ", no rollback")"
  [ "$published" = "$rollbacks" ] || publish "$rollbacks"
  dpkg --purge tarvo-core >/dev/null 2>&1
  rm -rf /var/tmp/actions /var/tmp/made-* /var/tmp/undoing /var/quintarel/installer-run
  touch "/var/tmp/fail-${phase}2"
  if [ "$kill" = KILL ]; then
    touch /var/tmp/hold-undo
    run_installer_async --source "$SOURCE" --select-product-id tarvo --select-release-latest --install-component base
    run_reaches /var/tmp/undoing 60 "$phase: the undo never started"
    kill -KILL "$INSTALLER_PID"
    installer_wait
    expect_exit 137
    # The undo dies with the run that began it.
    rm -f /var/tmp/hold-undo
  else
    tarvo_installer --install-component base
    expect_exit 1
    expect_output_contains "$(msg "err_${phase}_actions_failed" | sed 's/ (see log.*//')"
    if [ "$rollbacks" = yes ]; then
      expect_no_file "/var/tmp/made-${phase}1"
    else
      expect_file "/var/tmp/made-${phase}1"
    fi
  fi

  rm -f "/var/tmp/fail-${phase}2"
  tarvo_installer --install-component base
  expect_exit 0
  expect_output_contains "$(msg install_ok)"
  expect_installed tarvo-core 18.0-1
  ran=$(paste -sd' ' /var/tmp/actions)
  if [ "$ran" = "$expected" ]; then
    _pass "$phase: the actions of both runs: $ran"
  else
    _fail "$phase: the actions of both runs were '$ran', expected '$expected'"
  fi
  for made in prep1 prep2 post1 post2; do
    expect_file "/var/tmp/made-$made"
  done
  expect_no_file /var/quintarel/installer-run
done

scenario_end

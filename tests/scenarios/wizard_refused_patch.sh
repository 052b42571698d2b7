#!/usr/bin/env bash
# The operator declines to install a patch older than the one the system
# had: the wizard then shows the components page, even for an installation
# type that skips it, and the end of the operator's input ends the
# session there instead of circling on the page.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 patches=patches.xml
deb tarvo-core 18.0-1 file=/etc/tarvo/core.conf:level=0
component base tarvo-core
patch1=$(patch_file files/core.conf.1 /etc/tarvo/core.conf 'level=1')
patch2=$(patch_file files/core.conf.2 /etc/tarvo/core.conf 'level=2')
patch_list patches.xml 1 "$patch1" 2 "$patch2"
release_end
catalog_publish

# Patch 2 was installed once; the maker has withdrawn it since, and the
# product has been taken off the system by hand.
tarvo_installer --install-component base
expect_exit 0
expect_file /var/quintarel/installed-patches tarvo-18.0-2
patch_list patches.xml 1 "$patch1"
dpkg -P tarvo-core >"$WORK/purge.log" 2>&1 || cat "$WORK/purge.log" >&2

# The operator's answers, typed ahead: the welcome page, the local
# medium, the release, the feedback question, the full installation, and
# no to the old patch. Then the input ends. (A wizard that circled on the
# page would not even heed the termination signal: it gets killed.)
answers=$(printf 'N\nS\n1\n%s\nN\n1\nN\n\nN\nN\n' "$SERVER")
(cd / && printf '%s' "$answers" | timeout -k 5 60 "$TARVO_PROGRAM" >"$WORK/out" 2>"$WORK/err")
RC=$? OUT=$(cat "$WORK/out") ERR=$(cat "$WORK/err") RUN_ARGS="(text wizard, answers typed ahead)"
expect_exit 1
expect_output_contains "$(msg confirm_reinstallation_of_old_patch)"
expect_output_contains "$(msg components_page_hdr1)Tarvo"
expect_output_contains "$(msg err_user_lost)"
expect_not_installed tarvo-core
expect_file /var/quintarel/installed-patches tarvo-18.0-2
expect_lock_released
scenario_end

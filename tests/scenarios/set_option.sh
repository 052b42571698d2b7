#!/usr/bin/env bash
# An operator installs a component with one of its settings given on the
# command line: the packages' post-install step reads it from the
# product's parameters file, and options.ini keeps it for the next run.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 params=/etc/tarvo-install.params
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>" settings='<settings>
  <setting id="mail_domain" type="domain-name" default-value="example.org"><name>Mail domain</name></setting>
  <setting id="mail_port" type="integer" min="1" max="65535" default-value="25"><name>SMTP port</name></setting>
  <setting id="mail_admin_password" type="password"><name>Administrator password</name></setting>
</settings>'
# (The parameters file lies in a directory that exists before the
# packages: the program refuses to go on when it cannot write it.)
# What the packages see of the settings while they are installed; the
# action also prints them, as a careless one might.
build_xml "<bootstrapper>$(action post 1 'cp /etc/tarvo-install.params /var/tmp/params.seen; cat /etc/tarvo-install.params')</bootstrapper>"
release_end
catalog_publish

# A value the setting refuses stops the run before anything changes; the
# XML document carries the refusal.
tarvo_installer --install-component mail --set-option mail_port=99999 --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_error error_class=user "error_message~=$(msgf err_param_invalid mail_port 99999)"
expect_not_installed tarvo-mail

tarvo_installer --install-component mail --set-option mail_domain=mail.tarvo.test --set-option mail_port=2525 \
  --set-option mail_admin_password=Zx9-secret
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-mail 18.0-1
expect_file /var/tmp/params.seen 'mail_domain="mail.tarvo.test"'
expect_file /var/tmp/params.seen 'mail_port="2525"'
# The parameters file lives only as long as the run.
expect_no_file /etc/tarvo-install.params
expect_option tarvo mail_domain '"mail.tarvo.test"'
expect_option tarvo mail_port '"2525"'
# A password reaches the packages but is kept nowhere else.
expect_file /var/tmp/params.seen 'mail_admin_password="Zx9-secret"'
if grep -q Zx9-secret "$OPTIONS_INI" "$LOG_FILE"; then
  _fail "the password was written down" "$(grep -l Zx9-secret "$OPTIONS_INI" "$LOG_FILE")"
else
  _pass "the password is neither in options.ini nor in the log"
fi
if grep -q -F 'mail_admin_password="***"' "$LOG_FILE"; then
  _pass "the action's output is logged with the password masked"
else
  _fail "the action's output is not in the log with a mask" "$(grep -n mail_admin "$LOG_FILE")"
fi

scenario_end

#!/usr/bin/env bash
# An operator installs from an update server whose address carries a user
# name and a password, keeping the run's package sources (--skip-cleanup).
# A bootstrap action shows the command line it was started under, as a
# product's script may: no line of the log holds the password.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
build_xml "<bootstrapper>$(action post 1 '/var/tmp/show-parent.sh')</bootstrapper>"
release_end
catalog_publish
cat >/var/tmp/show-parent.sh <<'SCRIPT'
#!/bin/sh
# The shell that runs the action is the child of the installer's process.
installer=$(cut -d' ' -f4 /proc/$PPID/stat)
echo "started by: $(tr '\0' ' ' </proc/$installer/cmdline)"
SCRIPT
chmod 755 /var/tmp/show-parent.sh
url=$(tarvo_serve "$SERVER")
secret_url=${url/http:\/\//http://bob:Pw-s3cret@}

run_installer --source "$secret_url/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component base --skip-cleanup
expect_exit 0
expect_installed tarvo-core 18.0-1
expect_log_contains "Bootstrapper has finished action"
expect_log_contains "output: started by: "
expect_log_lacks "Pw-s3cret"

# The next run, with the sources the first one left in place.
run_installer --source "$secret_url/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component mail
expect_exit 0
expect_installed tarvo-mail 18.0-1
expect_log_lacks "Pw-s3cret"

scenario_end

#!/usr/bin/env bash
# An operator mirrors one build of a release from the update server into a
# local directory, serves that mirror over HTTP, and installs from it.
source "$(dirname "$0")/lib/scenario.sh"

server_new
release_new TARVO_18 18.0 patches=patches.xml
deb tarvo-core 18.0-1
deb tarvo-mail 18.0-1 depends=tarvo-core
component base tarvo-core
component mail tarvo-mail xml="<requires>base</requires>"
patch_list patches.xml 1 "$(patch_file files/mail.conf /etc/tarvo-mail.conf 'port=587' true)"
release_end
catalog_publish
upstream=$(tarvo_serve "$SERVER")

MIRROR=$WORK/mirror
run_installer --source "$upstream/products.inf3" --select-release-id TARVO_18 --mirror-os debian-12.build.inf3 \
  --target "$MIRROR"
expect_exit 0
expect_output_contains "$(msg mirroring_mode_is_deprecated)"
for f in products.inf3 versions.inf3 18.0/debian-12.build.inf3 18.0/patches.xml 18.0/files/mail.conf \
  18.0/pool/tarvo-core_18.0-1_all.deb 18.0/pool/tarvo-mail_18.0-1_all.deb \
  18.0/pool/dists/stable/main/binary-amd64/Packages.gz 18.0/pool/dists/stable/Release \
  18.0/pool/dists/stable/InRelease 18.0/pool/dists/stable/Release.gpg \
  18.0/pool/dists/stable/main/binary-i386/Packages.gz; do
  expect_file "$MIRROR/$f"
done
cmp -s "$MIRROR/18.0/pool/tarvo-mail_18.0-1_all.deb" "${PKG_FILE[tarvo-mail]}" &&
  _pass "the package arrived unchanged" || _fail "the mirrored package differs"

chmod -R a+rX "$MIRROR"

# The mirror as the update source of an installation.
tarvo_repo_cleanup
mirror_url=$(tarvo_serve "$MIRROR")
run_installer --source "$mirror_url/products.inf3" --select-product-id tarvo --select-release-latest \
  --install-component mail --enable-xml-output --no-daemon
expect_exit 0
expect_xml . status=install_ok
expect_installed tarvo-mail 18.0-1
# Patch files that could change the system come only from a local
# directory or over HTTPS: over plain HTTP the mirror's patch is refused.
expect_output_contains "micro-updates are taken only from a local directory or over HTTPS"
expect_no_file /etc/tarvo-mail.conf

# A mirror is made from a remote server only.
run_installer --source "$SOURCE" --select-release-id TARVO_18 --mirror-os debian-12.build.inf3 --target "$WORK/m2"
expect_exit 1
expect_output_contains "$(msg err_mirr_src)"

scenario_end

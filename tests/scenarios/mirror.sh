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
# The mirror's micro-update arrives over plain HTTP as the build file did,
# and the operator is told once that nothing on the way is authenticated.
expect_file /etc/tarvo-mail.conf port=587
expect_output_contains "is not authenticated: whatever it sends is used as it comes. Use an HTTPS source."
if [ "$(printf '%s\n%s' "$OUT" "$ERR" | grep -c 'is not authenticated')" = 1 ]; then
  _pass "one warning about the unauthenticated source"
else
  _fail "not one warning about the unauthenticated source" "$ERR"
fi

# A package the server lost: the run fails and leaves no partial file.
rm "$SERVER/18.0/pool/tarvo-core_18.0-1_all.deb"
upstream=$(tarvo_serve "$SERVER")
run_installer --source "$upstream/products.inf3" --select-release-id TARVO_18 --mirror-os debian-12.build.inf3 \
  --target "$WORK/m3"
expect_exit 1
leftover=$(find "$WORK/m3" -name '*.tmp')
[ -z "$leftover" ] && _pass "no partial download left" || _fail "partial downloads left" "$leftover"

# A link planted in the target directory does not carry the mirror out of it.
mkdir -p "$WORK/m4" "$WORK/outside"
ln -s "$WORK/outside" "$WORK/m4/18.0"
run_installer --source "$upstream/products.inf3" --select-release-id TARVO_18 --mirror-os debian-12.build.inf3 \
  --target "$WORK/m4"
expect_exit 1
expect_output_contains "is a symbolic link"
[ -z "$(ls -A "$WORK/outside")" ] && _pass "nothing written through the link" ||
  _fail "written through the link" "$(ls -lR "$WORK/outside")"

# The bundled demo keeps its catalog in the product's directory: its APT
# repository lies below that directory, and the mirror serves an
# installation with its micro-update (on a server without Tarvo 18).
dpkg --purge tarvo-mail tarvo-core >/dev/null 2>&1
demo=$(bash "$SCENARIO_TOP/demo/build-packages.sh" "$WORK/demo") || _fail "the demo did not build"
demo_url=$(tarvo_serve "$demo")
run_installer --source "$demo_url/products.inf3" --select-release-id TARVO_1_1 --mirror-os debian-12.build.inf3 \
  --target "$WORK/demo-mirror"
expect_exit 0
for f in tarvo/versions.inf3 tarvo/1.1/debian-12.build.inf3 tarvo/1.1/patches.xml tarvo/1.1/patch-1/VERSION \
  tarvo/1.1/debian-12/dists/stable/main/binary-amd64/Packages.gz tarvo/1.1/debian-12/dists/stable/InRelease \
  tarvo/1.1/debian-12/pool/tarvo-web_1.1.0-1_all.deb; do
  expect_file "$WORK/demo-mirror/$f"
done
chmod -R a+rX "$WORK/demo-mirror"
demo_mirror=$(tarvo_serve "$WORK/demo-mirror")
run_installer --source "$demo_mirror/products.inf3" --select-product-id tarvo --select-release-id TARVO_1_1 \
  --install-component web
expect_exit 0
expect_output_contains "$(msg install_ok)"
expect_installed tarvo-web 1.1.0-1
expect_file /usr/share/tarvo/VERSION "patch 1"

# A mirror is made from a remote server only.
run_installer --source "$SOURCE" --select-release-id TARVO_18 --mirror-os debian-12.build.inf3 --target "$WORK/m2"
expect_exit 1
expect_output_contains "$(msg err_mirr_src)"

scenario_end

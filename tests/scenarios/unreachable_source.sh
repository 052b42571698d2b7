#!/usr/bin/env bash
# The update server does not answer, or answers without a catalog or with
# one that cannot be read: the run ends with the catalog error, changes
# nothing, and leaves no lock behind.
source "$(dirname "$0")/lib/scenario.sh"

# A port on which nobody listens: a server, stopped again.
server_new
url=$(tarvo_serve "$SERVER")
tarvo_repo_cleanup
SOURCE=$url/products.inf3

# One retry only: the program waits 15 seconds before each retry.
tarvo_installer --install-component mail --enable-xml-output --no-daemon --download-retry-count 1
expect_exit 0
expect_xml . status=install_error error_class=repository "error_message~=$(msg err_read_prodsinfo)"
expect_xml . "error_message~=$(msg err_read_prodsinfo)products.inf3: "
expect_no_file "$APT_LIST"
expect_lock_released

# A server that has no catalog answers 404 at once.
mkdir -p "$WORK/empty"
url=$(tarvo_serve "$WORK/empty")
SOURCE=$url/products.inf3
tarvo_installer --install-component mail
expect_exit 1
expect_output_contains "$(msg err_read_prodsinfo)products.inf3: "
expect_lock_released

# A local directory without a catalog fails the same way.
SOURCE=$WORK/nowhere/products.inf3
tarvo_installer --show-releases --enable-xml-output
expect_exit 0
expect_xml . status=error "error_message~=$(msg err_read_prodsinfo)"

# A catalog whose CR LF line ends hide 50,000 nested elements behind
# stray UTF-8 lead bytes is refused unparsed, not a crash.
mkdir -p "$WORK/deep"
/usr/bin/python3 -c 'import sys; sys.stdout.buffer.write(b"<?xml version=\"1.0\"?>\r\n<vendors>" + b"\xe8\r\n\xe8<a>" * 50000)' \
  > "$WORK/deep/products.inf3"
SOURCE=$WORK/deep/products.inf3
tarvo_installer --show-releases
expect_exit 1
expect_output_contains "Elements nest deeper than 256 levels"
expect_lock_released

scenario_end

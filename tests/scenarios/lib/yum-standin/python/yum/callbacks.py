# Stand-in for yum's transaction states. As yum 3 has them: the PT_
# states processTransaction() reports, in their order, with their texts.
# Where it differs: the numbers are the stand-in's own.
PT_DOWNLOAD = 10
PT_DOWNLOAD_PKGS = 11
PT_GPGCHECK = 20
PT_TEST_TRANS = 30
PT_TRANSACTION = 40

PT_MESSAGES = {
    PT_DOWNLOAD: "Downloading packages",
    PT_DOWNLOAD_PKGS: "Downloading packages",
    PT_GPGCHECK: "Check package signatures",
    PT_TEST_TRANS: "Running test transaction",
    PT_TRANSACTION: "Running transaction",
}

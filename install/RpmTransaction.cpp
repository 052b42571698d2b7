/*
 * Wraps one librpm transaction: the constructor opens the package database, add and remove collect
 * elements, check verifies and orders them, and run carries them out, in that order. The
 * transaction set and the latest problem set belong to the object and are freed with it. Failures
 * are thrown with texts handed in at construction, while details go to standard error.
 */
#include "install/RpmTransaction.h"

#include <fcntl.h>

#include <cstdio>

#include <rpm/header.h>
#include <rpm/rpmcli.h>
#include <rpm/rpmdb.h>
#include <rpm/rpmio.h>
#include <rpm/rpmlib.h>
#include <rpm/rpmps.h>
#include <rpm/rpmts.h>

#include "common/StringPool.h"
#include "common/error.h"
#include "messages/Messages.h"
#include "messages/Text.h"
#include "packages/Package.h"

RpmTransaction::Texts::Texts()
{
    Messages messages;
    read_config = messages.getMessage("err_rpm_read_config");
    db_open = messages.getMessage("err_rpmdb_open");
    pkg_open = messages.getMessage("err_pkgopen");
    pkg_read = messages.getMessage("err_pkgread_rpmts");
    pkg_signature = messages.getMessage("err_pkg_signature");
    pkg_instadd = messages.getMessage("err_pkg_instadd");
    check = messages.getMessage("err_rpmtrans_check");
    run = messages.getMessage("err_rpmtrans_err");
}

RpmTransaction::RpmTransaction(const Texts& texts_, const std::string& root) : texts(texts_), ts(nullptr), ps(nullptr)
{
    if (rpmReadConfigFiles(nullptr, nullptr) != 0)
        throw error(4, 1, 1, 2) << texts.read_config;
    ts = rpmtsCreate();
    // librpm takes no empty root: the running system's is "/".
    rpmtsSetRootDir(ts, root.empty() ? "/" : root.c_str());
    if (rpmtsOpenDB(ts, O_RDWR) != 0) {
        // The destructor does not run for an object whose constructor throws, so the set is freed
        // by hand.
        rpmtsFree(ts);
        ts = nullptr;
        throw error(4, 1, 1, 2) << texts.db_open;
    }
}

RpmTransaction::~RpmTransaction()
{
    if (ps)
        rpmpsFree(ps);
    if (ts)
        rpmtsFree(ts);
}

// Replaces the stored problem set by the transaction's current one, so at most one is held, and
// the destructor or the next call frees it.
void RpmTransaction::takeProblems()
{
    rpmps taken = rpmtsProblems(ts);
    if (ps)
        rpmpsFree(ps);
    ps = taken;
}

// A label that matches nothing adds no element and raises no error.
void RpmTransaction::remove(const std::string& label)
{
    rpmdbMatchIterator mi = rpmtsInitIterator(ts, RPMDBI_LABEL, label.c_str(), 0);
    while (Header h = rpmdbNextIterator(mi)) {
        unsigned int offset = rpmdbGetIteratorOffset(mi);
        if (offset == 0)
            continue;
        if (rpmtsAddEraseElement(ts, h, offset) != 0)
            std::fprintf(stderr, "Failed adding %s to transaction (erase)\n", label.c_str());
    }
    rpmdbFreeIterator(mi);
}

namespace {

// Covers signatures over the header alone (RSA, DSA) and the older kind over header and payload
// (PGP, GPG).
bool hasSignature(Header h)
{
    return headerIsEntry(h, RPMTAG_RSAHEADER) || headerIsEntry(h, RPMTAG_DSAHEADER) ||
           headerIsEntry(h, RPMTAG_SIGPGP) || headerIsEntry(h, RPMTAG_SIGGPG);
}

}  // namespace

void RpmTransaction::add(const Package& package, bool checkSignature)
{
    if (package.getType() == Package::DUMMY && package.getObsolete(0))
        throw error(3, 1, 2, 3) << "RpmTransaction::add(): pkg is dummyRemover, use 'remove()' method instead.";
    const std::string& file = package.getFileName();
    FD_t fd = Fopen(file.c_str(), "r.ufdio");
    if (!fd || Ferror(fd)) {
        if (fd)
            Fclose(fd);
        throw error(4, 1, 2, 2) << formatMessage(texts.pkg_open, {file});
    }
    Header h = nullptr;
    rpmRC rc = rpmReadPackageFile(ts, fd, file.c_str(), &h);
    Fclose(fd);
    // An untrusted or unknown key still yields a usable header, so these two results pass here and
    // are refused below only if a signature is required.
    if (rc != RPMRC_OK && rc != RPMRC_NOTTRUSTED && rc != RPMRC_NOKEY) {
        headerFree(h);
        throw error(4, 1, 1, 2) << formatMessage(texts.pkg_read, {file});
    }
    // Both tests are needed: an unsigned package with correct digests can also be read with
    // RPMRC_OK.
    if (checkSignature && (rc != RPMRC_OK || !hasSignature(h))) {
        headerFree(h);
        throw error(4, 1, 1, 2) << formatMessage(texts.pkg_signature, {file});
    }
    // librpm keeps the key until the run is done: the interned copy of the
    // file's name outlives it.
    int added = rpmtsAddInstallElement(ts, h, StringPool::intern(file), 1, nullptr);
    // Gives up only this function's reference; the transaction holds its own.
    headerFree(h);
    if (added != 0)
        throw error(4, 1, 1, 2) << formatMessage(texts.pkg_instadd, {file});
}

void RpmTransaction::check()
{
    int rc = rpmtsCheck(ts);
    takeProblems();
    if (rc == 0 && rpmpsNumProblems(ps) == 0) {
        // Packages that cannot be ordered cause a warning only, and the transaction goes ahead.
        int unordered = rpmtsOrder(ts);
        if (unordered != 0)
            std::fprintf(stderr, "Warning: %d of (added) packages could not be ordered\n\n", unordered);
        return;
    }
    rpmpsPrint(stderr, ps);
    rpmpsFree(ps);
    // Cleared so that the destructor does not free the set a second time.
    ps = nullptr;
    throw error(5, 1, 1, 3) << texts.check;
}

// The returned set still belongs to this object: the caller must not free it or use it after the
// object is gone.
rpmps RpmTransaction::run()
{
    rpmprobFilterFlags filter = rpmtsFilterFlags(ts);
    // Releases what only the dependency check and ordering needed, so it must come after check().
    rpmtsClean(ts);
    rpmtsSetNotifyCallback(ts, rpmShowProgress, reinterpret_cast<void*>(static_cast<intptr_t>(INSTALL_LABEL)));
    int rc = rpmtsRun(ts, nullptr, filter);
    takeProblems();
    // A positive result means that problems were found, and they are printed; a negative one is a
    // general failure. Both throw.
    if (rc > 0) {
        std::fprintf(stderr, "Error while running transaction\n");
        if (rpmpsNumProblems(ps) > 0)
            rpmpsPrint(stderr, ps);
    }
    if (rc != 0)
        throw error(6, 1, 3, 3) << texts.run;
    return ps;
}

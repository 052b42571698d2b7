#ifndef INSTALL_RPMTRANSACTION_H
#define INSTALL_RPMTRANSACTION_H

#include <string>

class Package;

typedef struct rpmts_s* rpmts;
typedef struct rpmps_s* rpmps;

// Installs, upgrades and erases packages through librpm in one transaction.
// It runs in a forked child of an installer that may have other threads, so
// it writes only to standard output and standard error and never looks up
// a catalog text itself: the texts come ready from the parent.
class RpmTransaction {
public:
    // The catalog texts the transaction's errors carry, looked up before the
    // fork.
    struct Texts {
        Texts();  // from the process's catalog
        std::string read_config, db_open, pkg_open, pkg_read, pkg_signature, pkg_instadd, check, run;
    };

    // Reads the RPM configuration (error (4,1,1,2) "err_rpm_read_config")
    // and opens the database below `root` read-write ("err_rpmdb_open").
    explicit RpmTransaction(const Texts& texts, const std::string& root = std::string());
    ~RpmTransaction();
    RpmTransaction(const RpmTransaction&) = delete;
    RpmTransaction& operator=(const RpmTransaction&) = delete;

    // Every installed package the label (a name, name-version or
    // name-version-release) matches becomes an erase element; one that
    // cannot be added is reported on standard error and skipped.
    void remove(const std::string& label);
    // The package file becomes an upgrading install element, keyed by the
    // package's file name, which must outlive run(). With checkSignature the
    // file must carry a signature made by a key of the RPM database
    // ("err_pkg_signature"); without it an unsigned package, or one signed by
    // an unknown or untrusted key, is accepted.
    void add(const Package& package, bool checkSignature);
    // Dependency check and ordering; problems are printed on standard error
    // and raise (5,1,1,3) "err_rpmtrans_check".
    void check();
    // Runs the transaction with librpm's progress output on standard
    // output; a failure raises (6,1,3,3) "err_rpmtrans_err".
    rpmps run();

private:
    void takeProblems();

    Texts texts;
    rpmts ts;
    rpmps ps;
};

#endif

# Stand-in for yum's library over dnf, for the tests of the installer's yum
# road: the calls the installation script makes, carried out by dnf on the
# system's rpm database.
#
# As yum 3 does:
# - install() and remove() mark transaction members ('i', 'u', 'e') and
#   return them; an installed package at its newest version marks nothing,
#   a name no repository offers raises InstallError;
# - buildTransaction() answers 0 for an empty transaction, 2 when resolved
#   and 1 with its problems otherwise; a conflict with an installed package
#   is a problem in po_with_problems ("NAME conflicts with PACKAGE"), never
#   a removal of its own, while the dependents of a package asked to go
#   are removed with it;
# - processTransaction() downloads (a failure raises YumBaseError while the
#   transaction is still in its download state), checks signatures, runs
#   rpm's test transaction (its errors raise YumBaseError: nothing is
#   installed) and the transaction; scriptlet errors give a result whose
#   return_code is 1.
# Where it differs: dnf resolves, so a solution may pick other providers
# than yum would; conflicts are looked for between the packages the
# transaction brings and the installed ones only; processTransaction()
# after a failed buildTransaction() runs nothing, where yum hands rpm the
# members as they stand; download failures are
# made on request: a file $YUM_STANDIN_FAIL/download holding N makes the
# next N package downloads fail, one named metadata the next N reads of
# the repositories' metadata. Every call is noted in the stand-in's log.
import os
import sys

import dnf
import dnf.exceptions
import dnf.yum.rpmtrans
import libdnf.transaction

from yum import Errors, callbacks

STANDIN_LOG = os.environ.get("YUM_STANDIN_LOG", "/var/log/yum-standin.log")
STANDIN_FAIL = os.environ.get("YUM_STANDIN_FAIL", "/var/lib/yum-standin")


def note(text):
    with open(STANDIN_LOG, "a") as log:
        log.write("yum-library: %s\n" % text)


def failure_requested(kind):
    """Counts down the marker of KIND; true while it asks for a failure."""
    path = os.path.join(STANDIN_FAIL, kind)
    try:
        with open(path) as marker:
            count = int(marker.read().strip() or "1")
    except (IOError, OSError, ValueError):
        return False
    if count <= 1:
        os.unlink(path)
    else:
        with open(path, "w") as marker:
            marker.write("%d\n" % (count - 1))
    note("%s fails on request" % kind)
    return True


_A = libdnf.transaction
_STATES = {
    _A.TransactionItemAction_INSTALL: 'i',
    _A.TransactionItemAction_UPGRADE: 'u',
    _A.TransactionItemAction_DOWNGRADE: 'u',
    _A.TransactionItemAction_REINSTALL: 'u',
    _A.TransactionItemAction_REMOVE: 'e',
    _A.TransactionItemAction_UPGRADED: 'ud',
    _A.TransactionItemAction_DOWNGRADED: 'ud',
    _A.TransactionItemAction_OBSOLETED: 'od',
    _A.TransactionItemAction_OBSOLETE: 'u',
}
_BRINGS = ('i', 'u')


def make_base():
    base = dnf.Base()
    base.conf.substitutions['releasever'] = '7'
    base.conf.substitutions['basearch'] = 'x86_64'
    base.read_all_repos()
    return base


class _Repos(object):
    def __init__(self, base):
        self._base = base

    def listEnabled(self):
        return list(self._base.repos.iter_enabled())

    def enableRepo(self, repository):
        if repository not in self._base.repos:
            raise Errors.RepoError("Error getting repository data for %s, repository not found" % repository)
        self._base.repos[repository].enable()

    def setProgressBar(self, meter):
        pass


class _Conf(object):
    assumeyes = 0


class _Member(object):
    def __init__(self, po, state):
        self.po = po
        self.name = po.name
        self.ts_state = state
        self.pkgtup = (po.name, po.arch, str(po.epoch), po.version, po.release)

    def __str__(self):
        return "%s %s" % (self.ts_state, self.po)


class _TsInfo(object):
    """The members yum shows, and the requests they came from: removing a
    member takes its request back too."""

    def __init__(self):
        self.members = []
        self.requests = []

    def getMembers(self):
        return list(self.members)

    def add(self, member):
        self.members.append(member)
        self.requests.append(member)

    def remove(self, pkgtup):
        self.members = [m for m in self.members if m.pkgtup != pkgtup]
        self.requests = [m for m in self.requests if m.pkgtup != pkgtup]


class _Result(object):
    def __init__(self, code):
        self.return_code = code


class _Display(dnf.yum.rpmtrans.TransactionDisplay):
    def __init__(self, display):
        dnf.yum.rpmtrans.TransactionDisplay.__init__(self)
        self.display = display
        self.last = None
        self.errors = []

    def progress(self, package, action, ti_done, ti_total, ts_done, ts_total):
        if self.display is not None and package is not None and (package, action, ts_done) != self.last:
            self.last = (package, action, ts_done)
            self.display.event(package, action, ti_done, ti_total, ts_done, ts_total)

    def error(self, message):
        note("rpm: %s" % message)
        self.errors.append(message)


class YumBase(object):
    def __init__(self):
        note("YumBase()")
        self._dnf = make_base()
        self.repos = _Repos(self._dnf)
        self.conf = _Conf()
        self._tsInfo = None
        self.po_with_problems = set()
        self.dsCallback = None
        self._filled = False

    @property
    def tsInfo(self):
        if self._tsInfo is None:
            self._tsInfo = _TsInfo()
        return self._tsInfo

    @tsInfo.setter
    def tsInfo(self, value):
        self._tsInfo = value

    def _fill(self):
        if not self._filled:
            note("enabled repositories: %s" % " ".join(sorted(r.id for r in self._dnf.repos.iter_enabled())))
            if failure_requested("metadata"):
                repository = sorted(r.id for r in self._dnf.repos.iter_enabled())[0]
                raise Errors.RepoError("Cannot retrieve repository metadata (repomd.xml) for repository: %s. "
                                       "Please verify its path and try again" % repository)
            try:
                self._dnf.fill_sack(load_system_repo=True, load_available_repos=True)
            except dnf.exceptions.RepoError as e:
                raise Errors.RepoError(str(e))
            self._filled = True

    def install(self, name=None):
        note("install %s" % name)
        self._fill()
        available = self._dnf.sack.query().available().filter(name=name).latest()
        installed = self._dnf.sack.query().installed().filter(name=name)
        if not available:
            raise Errors.InstallError("No package(s) available to install")
        if installed and installed[0].evr_cmp(available[0]) >= 0:
            return []
        member = _Member(available[0], installed and 'u' or 'i')
        self.tsInfo.add(member)
        return [member]

    def remove(self, name=None):
        note("remove %s" % name)
        self._fill()
        members = [_Member(po, 'e') for po in self._dnf.sack.query().installed().filter(name=name)]
        for member in members:
            self.tsInfo.add(member)
        return members

    def _resolve(self, allow_erasing):
        self._dnf.reset(goal=True)
        for request in self.tsInfo.requests:
            if request.ts_state == 'e':
                self._dnf.package_remove(request.po)
            elif request.ts_state == 'u':
                self._dnf.package_upgrade(request.po)
            else:
                self._dnf.package_install(request.po)
        self._dnf.resolve(allow_erasing=allow_erasing)
        return [(item.pkg, _STATES.get(item.action)) for item in self._dnf.transaction or []]

    def _conflicts(self, solution):
        """yum's conflict problems: (package, conflicting package, text)
        between what the solution brings and what stays installed."""
        leaving = set(po for po, state in solution if state in ('ud', 'od'))
        leaving.update(r.po for r in self.tsInfo.requests if r.ts_state == 'e')
        brought = [po for po, state in solution if state in _BRINGS]
        staying = [po for po in self._dnf.sack.query().installed() if po not in leaving]
        problems = set()
        for first, seconds in ((brought, staying), (staying, brought)):
            candidates = self._dnf.sack.query().filterm(pkg=seconds)
            for po in first:
                for conflict in po.conflicts:
                    for other in candidates.filter(provides=conflict):
                        if other.name != po.name:
                            problems.add((po, other, "%s conflicts with %s" % (po.name, other)))
        return problems

    def _only_dependents(self, solution):
        """Whether every removal nobody asked for is of a package that needs
        one that goes, as yum removes the dependents of what it erases."""
        asked = set(r.po for r in self.tsInfo.requests if r.ts_state == 'e')
        going = [po for po, state in solution if state == 'e']
        gone = self._dnf.sack.query().filterm(pkg=going)
        for po in going:
            if po not in asked and not any(gone.filter(provides=need) for need in po.requires):
                return False
        return True

    def buildTransaction(self):
        self._fill()
        self.po_with_problems = set()
        if not self.tsInfo.requests:
            self.tsInfo.members = []
            return 0, ["Success - empty transaction"]
        try:
            solution = self._resolve(False)
        except dnf.exceptions.DepsolveError as e:
            strict = str(e)
            try:
                solution = self._resolve(True)
            except dnf.exceptions.DepsolveError as e:
                return 1, [str(e)]
            problems = self._conflicts(solution)
            if problems or not self._only_dependents(solution):
                self._dnf.reset(goal=True)
                self.po_with_problems = problems
                note("problems: %s" % "; ".join(sorted(p[2] for p in problems)))
                return 1, sorted(p[2] for p in problems) or [strict]
        self.tsInfo.members = [_Member(po, state) for po, state in solution]
        return 2, ["Success. Resolved"]

    def processTransaction(self, callback=None, rpmDisplay=None):
        transaction = self._dnf.transaction
        if transaction is None:
            return _Result(0)
        if callback is not None:
            callback.event(callbacks.PT_DOWNLOAD)
        install = list(transaction.install_set)
        if callback is not None:
            callback.event(callbacks.PT_DOWNLOAD_PKGS)
        if install and failure_requested("download"):
            po = install[0]
            raise Errors.YumDownloadError("Error Downloading Packages:\n  %s: failure: %s from %s: "
                                          "[Errno 256] No more mirrors to try." % (po, po.location, po.reponame))
        try:
            self._dnf.download_packages(install)
        except dnf.exceptions.DownloadError as e:
            raise Errors.YumDownloadError(str(e))
        if callback is not None:
            callback.event(callbacks.PT_GPGCHECK)
        # As yum does: a package of a repository that checks signatures
        # needs a valid one by a key in rpm's keyring.
        for po in install:
            if po.repo.gpgcheck:
                code, message = self._dnf.package_signature_check(po)
                if code != 0:
                    note("signature check failed: %s" % message)
                    raise Errors.YumGPGCheckError(message)
        for state in (callbacks.PT_TEST_TRANS, callbacks.PT_TRANSACTION):
            if callback is not None:
                callback.event(state)
        display = _Display(rpmDisplay)
        try:
            self._dnf.do_transaction(display=display)
        except dnf.exceptions.Error as e:
            note("transaction failed: %s" % e)
            raise Errors.YumBaseError(str(e))
        if display.errors:
            note("transaction ended with errors")
            return _Result(1)
        note("transaction done: %s" % " ".join(sorted("%s:%s" % (m.ts_state, m.name) for m in self.tsInfo.members)))
        return _Result(0)

    def closeRpmDB(self):
        self._dnf.reset(goal=True)

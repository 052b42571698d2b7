# Stand-in for yum's library over dnf, for the tests of the installer's yum
# road: the calls the installation script makes, carried out by dnf on the
# system's rpm database. Every call is noted in the stand-in's log.
import os
import sys

import dnf
import dnf.exceptions
import dnf.yum.rpmtrans
import libdnf.transaction

from yum import Errors, callbacks

STANDIN_LOG = os.environ.get("YUM_STANDIN_LOG", "/var/log/yum-standin.log")


def note(text):
    with open(STANDIN_LOG, "a") as log:
        log.write("yum-library: %s\n" % text)


_STATES = {
    libdnf.transaction.TransactionItemAction_INSTALL: 'i',
    libdnf.transaction.TransactionItemAction_UPGRADE: 'u',
    libdnf.transaction.TransactionItemAction_DOWNGRADE: 'u',
    libdnf.transaction.TransactionItemAction_REINSTALL: 'u',
    libdnf.transaction.TransactionItemAction_REMOVE: 'e',
    libdnf.transaction.TransactionItemAction_UPGRADED: 'ud',
    libdnf.transaction.TransactionItemAction_DOWNGRADED: 'ud',
    libdnf.transaction.TransactionItemAction_OBSOLETED: 'od',
    libdnf.transaction.TransactionItemAction_OBSOLETE: 'u',
}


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
    def __init__(self):
        self.members = []

    def getMembers(self):
        return list(self.members)

    def remove(self, pkgtup):
        self.members = [m for m in self.members if m.pkgtup != pkgtup]


class _Result(object):
    def __init__(self, code):
        self.return_code = code


class _Display(dnf.yum.rpmtrans.TransactionDisplay):
    def __init__(self, display):
        dnf.yum.rpmtrans.TransactionDisplay.__init__(self)
        self.display = display
        self.last = None

    def progress(self, package, action, ti_done, ti_total, ts_done, ts_total):
        if self.display is not None and package is not None and (package, action, ts_done) != self.last:
            self.last = (package, action, ts_done)
            self.display.event(package, action, ti_done, ti_total, ts_done, ts_total)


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
            self._dnf.fill_sack(load_system_repo=True, load_available_repos=True)
            self._filled = True

    def install(self, name=None):
        note("install %s" % name)
        self._fill()
        available = self._dnf.sack.query().available().filter(name=name).latest()
        installed = self._dnf.sack.query().installed().filter(name=name)
        if not available:
            raise Errors.InstallError("No package %s available." % name)
        if installed and installed[0].evr_cmp(available[0]) >= 0:
            return []
        if installed:
            self._dnf.upgrade(name)
        else:
            self._dnf.install(name)
        return [name]

    def remove(self, name=None):
        note("remove %s" % name)
        self._fill()
        try:
            self._dnf.remove(name)
        except dnf.exceptions.PackagesNotInstalledError:
            return []
        return [name]

    def buildTransaction(self):
        self._fill()
        try:
            self._dnf.resolve(allow_erasing=True)
        except dnf.exceptions.DepsolveError as e:
            return 1, [str(e)]
        self.tsInfo.members = [_Member(item.pkg, _STATES.get(item.action)) for item in self._dnf.transaction or []]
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
        try:
            self._dnf.do_transaction(display=_Display(rpmDisplay))
        except dnf.exceptions.Error as e:
            raise Errors.YumBaseError(str(e))
        note("transaction done: %s" % " ".join(sorted("%s:%s" % (m.ts_state, m.name) for m in self.tsInfo.members)))
        return _Result(0)

    def closeRpmDB(self):
        self._dnf.reset(goal=True)

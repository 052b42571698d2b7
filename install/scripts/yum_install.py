#!/usr/bin/python
# Installs and removes packages in one yum transaction for Tarvo Installer:
# download retries, removal of conflicting packages, quiet progress lines
# and a log file. Runs under python 2 and python 3 alike.
import os
import re
import sys
import traceback
from optparse import OptionParser

sys.path.insert(0, '/usr/share/yum-cli')
import yum
import yum.callbacks
import yum.Errors
import yum.rpmtrans
import output

log_destination = sys.stderr
log_file_given = False
debug_enabled = False

conflicts_pattern = re.compile(r"(.+) conflicts with (.+)")


def _write(stream, text):
    stream.write(text + "\n")
    stream.flush()


def log(text):
    _write(log_destination, text)
    if log_file_given:
        _write(sys.stderr, text)


def debug(text):
    if debug_enabled:
        log(text)
    elif log_file_given:
        _write(log_destination, text)


class NoRepositoriesError(Exception):
    pass


# Not a yum error: trying again would not resolve it.
class UnresolvedError(Exception):
    pass


class QuietCallback(yum.rpmtrans.SimpleCliCallBack):
    def __init__(self):
        yum.rpmtrans.SimpleCliCallBack.__init__(self)
        self.last_text = None

    def event(self, package, action, te_current, te_total, ts_current, ts_total):
        text = "%s: %s [%s/%s]" % (self.action.get(action, action), package, ts_current, ts_total)
        if text != self.last_text:
            self.last_text = text
            sys.stdout.write(text + "\n")
            sys.stdout.flush()


class ProcessTransactionCallback(object):
    def __init__(self):
        self.state = None

    def event(self, state, data=None):
        self.state = state
        debug("processTransaction event: %s (%s)" % (state, yum.callbacks.PT_MESSAGES.get(state, "unknown")))

    def rollback_possible(self):
        return self.state in (None, yum.callbacks.PT_DOWNLOAD, yum.callbacks.PT_DOWNLOAD_PKGS)


class Installer(yum.YumBase, output.YumOutput):
    def __init__(self, repositories):
        yum.YumBase.__init__(self)
        output.YumOutput.__init__(self)
        self.setupProgressCallbacks()
        self.repos.setProgressBar(output.TextMeter(fo=sys.stdout))
        self.dsCallback = None
        if not self.repos.listEnabled():
            raise NoRepositoriesError("There are no enabled Yum repositories, installation is not possible.")
        for repository in repositories:
            self.repos.enableRepo(repository)
        self.conf.assumeyes = 1

    def reset_transaction(self):
        self.closeRpmDB()
        self._tsInfo = None

    def mark(self, install, remove):
        marked = False
        for name in install:
            try:
                if self.install(name=name):
                    marked = True
            except Exception:
                log("Failed to install %s:" % name)
                raise
        for name in remove:
            try:
                if self.remove(name=name):
                    marked = True
            except Exception:
                log("Failed to remove %s:" % name)
                raise
        return marked

    def mark_with_retries(self, install, remove, tries):
        attempt = 1
        while True:
            try:
                return self.mark(install, remove)
            except yum.Errors.YumBaseError:
                if attempt >= tries:
                    log("Number of retries is exceeded.")
                    raise
                log("Error while downloading packages metainfo: %s. Trying again." % sys.exc_info()[1])
                attempt += 1

    def remove_conflicting(self, name, install, removed):
        if name in install:
            return False
        for member in self.tsInfo.getMembers():
            if member.name == name and member.ts_state in ('u', 'i', None):
                self.tsInfo.remove(member.pkgtup)
        marked = bool(self.remove(name=name))
        log("Attempt to remove '%s' to resolve conflict has %s" % (name, marked and "succeeded" or "failed"))
        removed.add(name)
        return marked

    def resolve(self, install, remove, tries):
        self.mark_with_retries(install, remove, tries)
        removed = set(remove)
        rc, messages = self.buildTransaction()
        retries = 0
        while rc not in (0, 2) and retries < 5:
            retries += 1
            for member in self.tsInfo.getMembers():
                debug("[%s]\n" % member)
            for package, wanted, message in list(self.po_with_problems):
                match = conflicts_pattern.match(str(message))
                if not match:
                    continue
                first = package and package.name or match.group(1)
                second = wanted and wanted.name or match.group(2)
                if not self.remove_conflicting(first, install, removed):
                    self.remove_conflicting(second, install, removed)
            rc, messages = self.buildTransaction()
        if rc not in (0, 2):
            raise yum.Errors.YumBaseError("Failed to solve dependencies:\n" + "\n".join([str(m) for m in messages]))
        to_install = []
        to_remove = []
        for member in self.tsInfo.getMembers():
            if member.ts_state in ('u', 'i'):
                to_install.append(member.name)
            elif member.ts_state == 'e':
                to_remove.append(member.name)
        return to_install, to_remove

    def perform(self, install, remove, tries):
        attempt = 1
        while True:
            callback = ProcessTransactionCallback()
            try:
                if not self.mark(install, remove):
                    return
                # yum would hand rpm an unresolved transaction as it stands.
                rc, messages = self.buildTransaction()
                if rc not in (0, 2):
                    raise UnresolvedError("Failed to solve dependencies:\n" + "\n".join([str(m) for m in messages]))
                result = self.processTransaction(callback=callback, rpmDisplay=QuietCallback())
                if result is not None and getattr(result, 'return_code', 0):
                    raise Exception("Scriptlet or other non-fatal errors occurred during transaction.")
                return
            except yum.Errors.YumBaseError:
                error = sys.exc_info()[1]
                if not callback.rollback_possible():
                    log("Fatal error during packages installation: %s" % error)
                    raise
                if attempt >= tries:
                    log("Number of retries is exceeded.")
                    raise
                log("Error while preparing to install packages: %s. Trying again." % error)
                attempt += 1
                self.reset_transaction()


def print_result(result, destination):
    install, remove = result
    out = destination and open(destination, 'w') or sys.stdout
    out.write("\n".join(["+ " + name for name in install]) + "\n")
    out.write("\n".join(["- " + name for name in remove]) + "\n")
    out.flush()
    if destination:
        out.close()


class ArgumentParser(OptionParser):
    # An option error ends the run with status 1: 0 would pass for success
    # and 2 means "no repositories".
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write("%s: error: %s\n" % (self.get_prog_name(), message))
        sys.exit(1)


def main(argv):
    global log_destination, log_file_given, debug_enabled
    parser = ArgumentParser(description="%prog: Install/remove several packages in one transaction")
    parser.add_option("-i", "--install", action="append", dest="install", default=[], metavar="PACKAGE")
    parser.add_option("-r", "--remove", action="append", dest="remove", default=[], metavar="PACKAGE")
    parser.add_option("-e", "--enablerepo", action="append", dest="repos", default=[], metavar="REPOSITORY")
    parser.add_option("-s", "--solve", action="store_true", dest="solve", default=False)
    parser.add_option("-p", "--perform", action="store_true", dest="perform", default=False)
    parser.add_option("-t", "--tries", type="int", dest="tries", default=3)
    parser.add_option("-o", "--output", dest="output", metavar="FILE")
    parser.add_option("-l", "--logfile", dest="logfile", metavar="FILE")
    parser.add_option("-v", "--verbose", action="store_true", dest="verbose", default=False)
    options, arguments = parser.parse_args(argv)
    if options.logfile:
        log_destination = open(options.logfile, 'a')
        log_file_given = True
    debug_enabled = options.verbose
    try:
        installer = Installer(options.repos)
        install = options.install + arguments
        tries = max(options.tries, 1)
        if options.solve:
            print_result(installer.resolve(install, options.remove, tries), options.output)
        elif options.perform:
            installer.perform(install, options.remove, tries)
    except NoRepositoriesError:
        log(str(sys.exc_info()[1]))
        return 2
    except Exception:
        kind, value = sys.exc_info()[:2]
        sys.stderr.write("%s: %s\n" % (kind.__name__, value))
        sys.stderr.flush()
        _write(log_destination, traceback.format_exc())
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))

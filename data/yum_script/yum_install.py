#!/usr/bin/python -Estt
# yum_install: installs and removes packages for the Orvik installer in one
# yum transaction. yum offers dependency resolution and transactions only to
# programs written against its Python interface, so the installer writes this
# script out and runs it.
#
# Modes: -s prints what the transaction would install ("+ name") and erase
# ("- name"); -p carries the transaction out; with neither, only yum is set up
# (which tells whether any repository is enabled).
#
# Exit codes: 0 success; 2 no enabled yum repository; 1 any other failure,
# usage errors included (0 would read as an empty successful resolution).
#
# Runs under the system's Python 2; kept valid Python 3 as well.
from __future__ import print_function

import sys

sys.path.insert(0, "/usr/share/yum-cli")

import re
import traceback
from optparse import OptionParser

import yum
from yum import Errors
from yum.callbacks import ProcessTransBaseCallback, PT_DOWNLOAD, PT_DOWNLOAD_PKGS, PT_MESSAGES
from yum.rpmtrans import SimpleCliCallBack
import output

EXIT_OK = 0
EXIT_FAILURE = 1
EXIT_NO_REPOS = 2

# Resolution passes that try to settle conflicts before giving up.
CONFLICT_PASSES = 5
CONFLICT_RE = re.compile(r"(.+) conflicts with (.+)")


class NoEnabledRepos(Exception):
    pass


class Failure(Exception):
    pass


class Logger(object):
    """Log lines go to the -l file and to standard error; debug lines go
    there only with -v, and otherwise to the -l file alone."""

    def __init__(self):
        self.file = None
        self.verbose = False

    def open(self, path):
        self.file = open(path, "a")

    def _write(self, stream, text):
        stream.write(text + "\n")
        stream.flush()

    def log(self, text):
        if self.file is not None:
            self._write(self.file, text)
        self._write(sys.stderr, text)

    def debug(self, text):
        if self.verbose:
            self.log(text)
        elif self.file is not None:
            self._write(self.file, text)

    def trace(self, text):
        """The call trace of a failure: the log file, else standard error."""
        self._write(self.file if self.file is not None else sys.stderr, text)


LOG = Logger()


class UsageExitParser(OptionParser):
    # optparse ends a usage error with exit code 2, which the installer reads
    # as "no enabled repositories".
    def error(self, msg):
        self.print_usage(sys.stderr)
        sys.stderr.write("%s: error: %s\n" % (self.get_prog_name(), msg))
        sys.exit(EXIT_FAILURE)


def parse_arguments(argv):
    parser = UsageExitParser(usage="%prog [options] [package...]",
                             description="%prog: Install/remove several packages in one transaction")
    parser.add_option("-i", "--install", action="append", dest="install", default=[],
                      metavar="package", help="package to install")
    parser.add_option("-r", "--remove", action="append", dest="remove", default=[],
                      metavar="package", help="package to remove")
    parser.add_option("-e", "--enablerepo", action="append", dest="enablerepo", default=[],
                      metavar="repo", help="repository to enable")
    parser.add_option("-s", "--solve", action="store_true", dest="solve", default=False,
                      help="resolve dependencies")
    parser.add_option("-p", "--perform", action="store_true", dest="perform", default=False,
                      help="perform install/deinstall operation (default)")
    parser.add_option("-t", "--tries", type="int", dest="tries", default=3,
                      help="set number of retries for download operations")
    parser.add_option("-o", "--output", dest="output", metavar="file",
                      help="file to print resolved dependencies to")
    parser.add_option("-l", "--logfile", dest="logfile", metavar="file",
                      help="file to write logs to")
    parser.add_option("-v", "--verbose", action="store_true", dest="verbose", default=False,
                      help="make output more verbose")
    options, args = parser.parse_args(argv)
    options.install = options.install + args
    return options


def split_package(package):
    """name[@arch], split at the last "@"."""
    if "@" in package:
        name, arch = package.rsplit("@", 1)
        return name, arch
    return package, None


def package_query(package):
    name, arch = split_package(package)
    query = {"name": name}
    if arch:
        query["arch"] = arch
    return query


def attempts(tries):
    """1, 2, ... tries; like the installer's own --tries, 0 means no limit."""
    n = 1
    while tries <= 0 or n <= tries:
        yield n
        n += 1


def setup(options):
    base = yum.YumBase()
    # The command-line tool's progress display: repository downloads get a
    # text meter on standard output.
    base.repos.setProgressBar(output.YumTextMeter(fo=sys.stdout))
    base.repos.callback = output.CacheProgressCallback()
    # Repositories disabled in their files do not count: the check comes
    # before the run's own repositories are enabled.
    if not base.repos.listEnabled():
        raise NoEnabledRepos("There are no enabled Yum repositories, installation is not possible.")
    for repo in options.enablerepo:
        base.repos.enableRepo(repo)
    base.conf.assumeyes = True
    return base


def mark(base, installs, removes):
    """Marks the packages; returns the transaction members yum made."""
    marked = []
    for package in installs:
        try:
            marked.extend(base.install(**package_query(package)) or [])
        except Errors.YumBaseError:
            LOG.log("Failed to install " + package + ":")
            raise
    for package in removes:
        try:
            marked.extend(base.remove(**package_query(package)) or [])
        except Errors.YumBaseError:
            LOG.log("Failed to remove " + package + ":")
            raise
    return marked


def member_name(member):
    name = getattr(member, "name", None)
    if name is None:
        name = member.po.name
    return name


def try_remove_conflicting(base, name, installs, removes):
    succeeded = False
    if name not in [split_package(p)[0] for p in installs]:
        for member in base.tsInfo.matchNaevr(name=name):
            if member.ts_state in ("i", "u", None):
                base.tsInfo.remove(member.pkgtup)
        succeeded = bool(base.remove(name=name))
        if succeeded:
            removes.append(name)
    LOG.log("Attempt to remove '" + name + "' to resolve conflict has " +
            ("succeeded" if succeeded else "failed"))
    return succeeded


def problem_packages(problem):
    """The two package names of a conflict problem, or None."""
    first, second, message = problem
    match = CONFLICT_RE.search(str(message))
    if not match:
        return None
    return (first.name if first is not None else match.group(1),
            second.name if second is not None else match.group(2))


def solve(base, installs, removes, tries, out):
    for attempt in attempts(tries):
        try:
            mark(base, installs, removes)
            break
        except Errors.YumBaseError as e:
            if tries > 0 and attempt >= tries:
                LOG.log("Number of retries is exceeded.")
                raise
            LOG.log("Error while downloading packages metainfo: " + str(e) + ". Trying again.")

    code, messages = base.buildTransaction()
    passes = 0
    while code not in (0, 2) and passes < CONFLICT_PASSES:
        passes += 1
        for member in base.tsInfo.getMembers():
            LOG.debug("[" + str(member) + "]")
        for problem in list(getattr(base, "po_with_problems", ())):
            names = problem_packages(problem)
            if names is None:
                continue
            if not try_remove_conflicting(base, names[0], installs, removes):
                try_remove_conflicting(base, names[1], installs, removes)
        code, messages = base.buildTransaction()
    if code not in (0, 2):
        raise Failure("Failed to solve dependencies:\n" + "\n".join(str(m) for m in messages))

    members = base.tsInfo.getMembers()
    installed = [member_name(m) for m in members if m.ts_state in ("i", "u")]
    erased = [member_name(m) for m in members if m.ts_state == "e"]
    out.write("\n".join("+ " + n for n in installed) + "\n")
    out.write("\n".join("- " + n for n in erased) + "\n")
    out.flush()


class PhaseObserver(ProcessTransBaseCallback):
    """Remembers the last transaction phase yum reported."""

    def __init__(self):
        ProcessTransBaseCallback.__init__(self)
        self.phase = None

    def event(self, state, data=None):
        self.phase = state
        LOG.debug("processTransaction event: " + str(state) + " (" + PT_MESSAGES.get(state, "unknown") + ")")


class PackageDisplay(SimpleCliCallBack):
    """One line per package step; a line that repeats the previous one is
    left out."""

    def __init__(self):
        SimpleCliCallBack.__init__(self)
        self.last = None

    def event(self, package, action, te_current, te_total, ts_current, ts_total):
        line = "%s: %s [%s/%s]" % (self.action.get(action, action), package, ts_current, ts_total)
        if line != self.last:
            print(line)
            sys.stdout.flush()
            self.last = line


# Phases after which nothing is installed yet: a failure there may be retried.
RETRYABLE_PHASES = (None, PT_DOWNLOAD, PT_DOWNLOAD_PKGS)


def perform(base, installs, removes, tries):
    marked = None
    for attempt in attempts(tries):
        observer = PhaseObserver()
        try:
            if marked is None:
                marked = mark(base, installs, removes)
            if not marked:
                return
            code, messages = base.buildTransaction()
            if code not in (0, 2):
                raise Failure("Failed to solve dependencies:\n" + "\n".join(str(m) for m in messages))
            result = base.processTransaction(callback=observer, rpmDisplay=PackageDisplay())
            if getattr(result, "return_code", 0) != 0:
                raise Failure("Scriptlet or other non-fatal errors occurred during transaction.")
            return
        except Errors.YumBaseError as e:
            if observer.phase not in RETRYABLE_PHASES:
                LOG.log("Fatal error during packages installation: " + str(e))
                raise
            if tries > 0 and attempt >= tries:
                LOG.log("Number of retries is exceeded.")
                raise
            LOG.log("Error while preparing to install packages: " + str(e) + ". Trying again.")


def main(argv):
    options = parse_arguments(argv)
    if options.logfile:
        LOG.open(options.logfile)
    LOG.verbose = options.verbose
    try:
        base = setup(options)
        if options.solve:
            out = open(options.output, "w") if options.output else sys.stdout
            try:
                solve(base, options.install, options.remove, options.tries, out)
            finally:
                if out is not sys.stdout:
                    out.close()
        elif options.perform:
            perform(base, options.install, options.remove, options.tries)
        return EXIT_OK
    except NoEnabledRepos as e:
        LOG.log(str(e))
        return EXIT_NO_REPOS
    except Exception as e:
        sys.stderr.write("%s: %s\n" % (type(e).__name__, e))
        sys.stderr.flush()
        LOG.trace(traceback.format_exc().rstrip("\n"))
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

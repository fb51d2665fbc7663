#!/usr/bin/env python3
"""Converts this machine's Debian package index and its installed set into
package cache records, the text form the repository reads (one "T:value"
line per field, "X:" at the end of a record).

Inputs (all local, nothing is downloaded):
  - the available packages: `apt-cache dumpavail` (or a saved copy, --dumpavail)
  - the installed packages: /var/lib/dpkg/status (--status), with the file
    lists and MD5 sums under /var/lib/dpkg/info (--info-dir)

Outputs in the output directory, each written to a temporary file and
renamed, so a run either replaces a file whole or leaves it alone:
  index.first.cache       available packages, alternatives "a | b" reduced
                          to their first member
  index.choice.cache      available packages, each alternative group turned
                          into one synthetic name ("alt:a|b(<2.0)") that
                          every package meeting a member provides (a
                          versioned member only in a version it accepts),
                          so that a requirement has providers of different
                          names to choose from; the provide's version ranks
                          the member (the first alternative highest)
  installed.first.cache   installed packages with their files (P/m/5 lines)
  installed.choice.cache  the same with synthetic alternative names

Debian relations are written the way the cache records expect them:
"libc6 (>= 2.34)" becomes "libc6 >= 2.34", "<<" becomes "<" and ">>"
becomes ">". Architecture qualifiers (":any", ":native") are dropped. Every
package provides itself ("name = version"), as rpm listings do.

Two Debian rules differ from the records' own and are carried over by the
text written (see debian_order_form and VERSIONED below):
  - version order: versions are rewritten (--version-order debian, the
    default) into a form whose rpm-style order is the Debian order of the
    original ("72.1~rc-1~" < "72.1-3"); the form is what the records show;
  - a provide without a version satisfies no versioned relation: versioned
    relations on such a name are written on "name:versioned", provided only
    by the packages of that name and its versioned provides.

Missing inputs are skipped with a note on standard error; the exit status
is 0 unless the output cannot be written.
"""
import argparse
import hashlib
import os
import re
import stat
import subprocess
import sys

MAX_LINE = 1000  # the record reader takes at most 1022 characters a line

REL_RE = re.compile(r"^\s*([^\s(\[<]+)\s*(?:\(\s*(<<|<=|>=|>>|=|<|>)\s*([^)\s]+)\s*\))?")
REL_MAP = {"<<": "<", ">>": ">", "<=": "<=", ">=": ">=", "=": "=", "<": "<", ">": ">"}


def note(text):
    sys.stderr.write("convert_debian_index: %s\n" % text)


def stanzas(text):
    """Yields one dict per deb822 paragraph (continuation lines joined)."""
    fields = {}
    last = None
    for line in text.splitlines():
        if not line.strip():
            if fields:
                yield fields
            fields, last = {}, None
            continue
        if line[0] in " \t":
            if last is not None:
                fields[last] += "\n" + line.strip()
            continue
        key, sep, value = line.partition(":")
        if not sep:
            continue
        last = key.strip()
        fields[last] = value.strip()
    if fields:
        yield fields


def parse_relation(text):
    """One relation "name (op ver)" as (name, op, version); None if empty."""
    text = re.sub(r"\[[^\]]*\]", "", text)  # architecture restrictions
    text = re.sub(r"<[^>(]*>\s*$", "", text.strip())  # build profiles
    m = REL_RE.match(text)
    if not m:
        return None
    name = m.group(1).split(":", 1)[0]
    if not name:
        return None
    op = REL_MAP.get(m.group(2)) if m.group(2) else None
    return name, op, m.group(3)


# The records' versions are compared with rpm's rules (segments of digits
# or letters; every other character only separates), while Debian orders by
# its own rules ('~' before the end, letters before other characters, the
# revision after the last hyphen). With --version-order debian (the default)
# every version is written in a form whose rpm order is the Debian order of
# the original, so that "libicu72 >= 72.1~rc-1~" accepts 72.1-3.
#
# The form: the epoch when not 0, then the upstream part, '.', the revision.
# A part is read as pairs of a non-digit run and a digit run (an absent digit
# run counts as 0, as Debian counts it); each pair becomes the non-digit run
# coded letter by letter, the letter 'B' ending it, and the number. A last
# 'B' ends the part. The codes keep Debian's character order: '~' < end of
# run < letters < bytes over 127 < other characters; each run therefore
# compares as one rpm letter segment, and the runs and numbers stay aligned.
_LOWER = "DEFGHIJKLMNOPQRSTUVWXYZabc"  # a..z, after 'C' + an upper-case letter
_ASCII_OTHER = {43: "f", 44: "g", 45: "h", 46: "i", 47: "j", 58: "k"}


def _letters(value, width):
    out = ""
    for _ in range(width):
        value, r = divmod(value, 26)
        out = chr(ord("a") + r) + out
    return out


def _char_code(c):
    o = ord(c)
    if c == "~":
        return "A"
    if "A" <= c <= "Z":
        return "C" + c
    if "a" <= c <= "z":
        return _LOWER[o - ord("a")]
    if o > 127:  # bytes as Debian reads them (signed char), byte by byte
        return "".join("d" + _letters(b - 128, 2) for b in c.encode("utf-8"))
    if o in _ASCII_OTHER:
        return _ASCII_OTHER[o]
    if o < 43:
        return "e" + _letters(o, 2)
    if o < 91:
        return "l" + _letters(o - 59, 1)
    if o < 97:
        return "m" + _letters(o - 91, 1)
    return "n" + _letters(o - 123, 1)


def _order_part(text):
    pairs = []
    i, n = 0, len(text)
    while i < n:
        j = i
        while j < n and not ("0" <= text[j] <= "9"):
            j += 1
        k = j
        while k < n and "0" <= text[k] <= "9":
            k += 1
        pairs.append((text[i:j], text[j:k].lstrip("0") or "0"))
        i = k
    if not pairs:
        pairs = [("", "0")]  # an empty part equals "0"
    return "".join("".join(_char_code(c) for c in run) + "B" + number for run, number in pairs) + "B"


def debian_order_form(version):
    """The version rewritten so that rpm's segment order is Debian's order."""
    epoch, colon, rest = version.partition(":")
    if not colon or not epoch.isdigit():
        epoch, rest = "0", version
    upstream, hyphen, revision = rest.rpartition("-")
    if not hyphen:
        upstream, revision = rest, ""
    prefix = "%d:" % int(epoch) if int(epoch) else ""
    return prefix + _order_part(upstream) + "." + _order_part(revision)


def _order(c):
    if c.isdigit():
        return 0
    if c.isascii() and c.isalpha():
        return ord(c)
    if c == "~":
        return -1
    return ord(c) + 256


def _verrevcmp(a, b):
    """dpkg's comparison of one version part."""
    i = j = 0
    while i < len(a) or j < len(b):
        first_diff = 0
        while (i < len(a) and not a[i].isdigit()) or (j < len(b) and not b[j].isdigit()):
            ac = _order(a[i]) if i < len(a) else 0
            bc = _order(b[j]) if j < len(b) else 0
            if ac != bc:
                return ac - bc
            i += 1
            j += 1
        while i < len(a) and a[i] == "0":
            i += 1
        while j < len(b) and b[j] == "0":
            j += 1
        while i < len(a) and a[i].isdigit() and j < len(b) and b[j].isdigit():
            if not first_diff:
                first_diff = ord(a[i]) - ord(b[j])
            i += 1
            j += 1
        if i < len(a) and a[i].isdigit():
            return 1
        if j < len(b) and b[j].isdigit():
            return -1
        if first_diff:
            return first_diff
    return 0


def debian_compare(a, b):
    """-1, 0 or 1 as Debian orders the two version texts."""
    def split(version):
        epoch, colon, rest = version.partition(":")
        if not colon or not epoch.isdigit():
            epoch, rest = "0", version
        upstream, hyphen, revision = rest.rpartition("-")
        if not hyphen:
            upstream, revision = rest, ""
        return int(epoch), upstream, revision
    ea, ua, ra = split(a)
    eb, ub, rb = split(b)
    if ea != eb:
        return -1 if ea < eb else 1
    c = _verrevcmp(ua, ub) or _verrevcmp(ra, rb)
    return (c > 0) - (c < 0)


ACCEPTS = {"<": lambda c: c < 0, "<=": lambda c: c <= 0, "=": lambda c: c == 0, ">=": lambda c: c >= 0,
           ">": lambda c: c > 0}


def satisfies(provided_version, op, version):
    """Whether a name provided in that version (None: without one) meets a
    relation "op version" on it (op None: any)."""
    if not op:
        return True
    if provided_version is None:
        return False  # Debian: an unversioned provide meets no versioned relation
    return ACCEPTS[op](debian_compare(provided_version, version))


VERSION_FORM = {"debian": debian_order_form, "text": lambda v: v}
version_form = debian_order_form

# A provide without a version satisfies every relation on its name in the
# records, but in Debian only unversioned ones: "Breaks: gregorio (<= 2.3-1)"
# must not hit a package that merely provides "gregorio". For each name that
# some package provides without a version, versioned relations are written
# on NAME + VERSIONED, which only the packages of that name and the
# versioned provides of it provide.
VERSIONED = ":versioned"
unversioned_provided = set()


def rel_text(rel):
    """A relation (Depends, Conflicts, Breaks) as record text."""
    name, op, ver = rel
    if not op:
        return name
    if name in unversioned_provided:
        name += VERSIONED
    return "%s %s %s" % (name, op, version_form(ver))


def provide_lines(name, ver):
    """A provide (or the package's own name) as record lines."""
    if not ver:
        return ["P:" + name]
    out = ["P:%s = %s" % (name, version_form(ver))]
    if name in unversioned_provided:
        out.append("P:%s%s = %s" % (name, VERSIONED, version_form(ver)))
    return out


def collect_unversioned(packages):
    names = set()
    for pkg in packages:
        for g in groups(pkg.get("Provides")):
            if not g[0][1]:
                names.add(g[0][0])
    return names


def groups(field):
    """The comma-separated groups of a relation field, each a list of
    alternatives."""
    out = []
    for group in (field or "").replace("\n", " ").split(","):
        alts = [r for r in (parse_relation(a) for a in group.split("|")) if r]
        if alts:
            out.append(alts)
    return out


def member_key(rel):
    """A member of an alternative group as it stands in the synthetic name:
    the name, and the version constraint when there is one, as written."""
    name, op, ver = rel
    return name if not op else "%s(%s%s)" % (name, op, ver)


def alt_name(alts):
    # Keyed by member and constraint: "a | b (<< 2)" and "a | b" are
    # different groups, which different packages meet.
    names = []
    for a in alts:
        key = member_key(a)
        if key not in names:
            names.append(key)
    name = "alt:" + "|".join(names)
    if len(name) > 200:
        name = "alt:" + hashlib.md5(name.encode()).hexdigest()[:16]
    return name


def requirement_lines(pkg, variant):
    lines = []
    for g in groups(pkg.get("Pre-Depends")) + groups(pkg.get("Depends")):
        if len(g) == 1 or variant == "first":
            lines.append("R:" + rel_text(g[0]))
        else:
            lines.append("R:" + alt_name(g))
    return lines


def provided_names(pkg):
    """(name, version) the package provides: its own name in its version,
    and each Provides entry in its "=" version, None without one."""
    out = [(pkg["Package"], pkg["Version"])]
    for g in groups(pkg.get("Provides")):
        name, op, ver = g[0]
        out.append((name, ver if op == "=" else None))
    return out


def collect_alternatives(packages):
    """Synthetic name -> the members (name, op, version) it stands for, in
    the order the group lists them."""
    table = {}
    for pkg in packages:
        for g in groups(pkg.get("Pre-Depends")) + groups(pkg.get("Depends")):
            if len(g) > 1:
                members = table.setdefault(alt_name(g), [])
                for r in g:
                    if r not in members:
                        members.append(r)
    return table


def invert(table):
    """Member name -> [(synthetic name, rank, op, version)], the rank higher
    the earlier the member stands in its group."""
    by_member = {}
    for alt, members in table.items():
        for i, (name, op, ver) in enumerate(members):
            by_member.setdefault(name, []).append((alt, len(members) - i, op, ver))
    for alts in by_member.values():
        alts.sort(key=lambda a: (a[0], a[1]))
    return by_member


def cut(line):
    return line[:MAX_LINE]


def common_lines(pkg, file_name):
    return ["F:" + file_name, "N:" + pkg["Package"], "V:" + version_form(pkg["Version"]),
            "A:" + pkg.get("Architecture", "all")]


def dependency_lines(pkg, variant, by_member):
    name, version = pkg["Package"], pkg["Version"]
    out = requirement_lines(pkg, variant)
    out += provide_lines(name, version)
    for g in groups(pkg.get("Provides")):
        out += provide_lines(g[0][0], g[0][2] if g[0][1] == "=" else None)
    if variant == "choice":
        # Debian prefers the first alternative that can be installed: the
        # synthetic provide carries the member's rank as its version, which
        # the resolver's last resort (the version of the satisfying provide)
        # reads, after its own criteria have found no difference.
        # A versioned member counts only where this package meets it:
        # "dbconfig-common (<< 2.0.0)" is no member that 2.0.24 provides.
        ranks = {}
        for n, provided in provided_names(pkg):
            for alt, rank, op, ver in by_member.get(n, ()):
                if satisfies(provided, op, ver):
                    ranks[alt] = max(rank, ranks.get(alt, 0))
        for alt in sorted(ranks):
            out.append("P:%s = %s" % (alt, version_form(str(ranks[alt]))))
    for field in ("Conflicts", "Breaks"):
        for g in groups(pkg.get(field)):
            for r in g:
                out.append("C:" + rel_text(r))
    return out


def index_record(pkg, variant, by_member):
    fname = os.path.basename(pkg.get("Filename", "")) or "%s_%s_%s.deb" % (
        pkg["Package"], pkg["Version"].replace(":", "%3a"), pkg.get("Architecture", "all"))
    out = common_lines(pkg, fname)
    if pkg.get("Size", "").isdigit():
        out.append("s:" + pkg["Size"])
    md5 = pkg.get("MD5sum", "")
    if re.fullmatch(r"[0-9a-fA-F]{32}", md5):
        out.append("M:" + md5.lower())
    out += dependency_lines(pkg, variant, by_member)
    out.append("X:")
    return "\n".join(cut(l) for l in out) + "\n"


def info_file(info_dir, pkg, suffix):
    arch = pkg.get("Architecture", "")
    for base in ("%s:%s" % (pkg["Package"], arch), pkg["Package"]):
        path = os.path.join(info_dir, base + suffix)
        if os.path.exists(path):
            return path
    return None


def file_lines(pkg, info_dir):
    listing = info_file(info_dir, pkg, ".list")
    if not listing:
        return []
    sums = {}
    md5s = info_file(info_dir, pkg, ".md5sums")
    if md5s:
        with open(md5s, encoding="utf-8", errors="replace") as f:
            for line in f:
                digest, _, path = line.rstrip("\n").partition("  ")
                if re.fullmatch(r"[0-9a-f]{32}", digest):
                    sums["/" + path.lstrip("/")] = digest
    out = []
    with open(listing, encoding="utf-8", errors="replace") as f:
        for line in f:
            path = line.rstrip("\n")
            if not path.startswith("/") or path == "/.":
                continue
            mode, text = 0, sums.get(path, "")
            try:
                st = os.lstat(path)
                mode = st.st_mode
                if stat.S_ISLNK(mode):
                    text = os.readlink(path)
                elif stat.S_ISDIR(mode):
                    text = ""
            except OSError:
                pass
            out += ["P:" + path, "m:%d" % mode, "5:" + text]
    return out


def installed_record(pkg, variant, by_member, info_dir):
    out = common_lines(pkg, pkg["Package"] + "_installed.deb")
    listing = info_file(info_dir, pkg, ".list")
    if listing:
        out.append("f:%d" % int(os.stat(listing).st_mtime))
    out += dependency_lines(pkg, variant, by_member)
    out += file_lines(pkg, info_dir)
    out.append("X:")
    return "\n".join(cut(l) for l in out) + "\n"


def is_installed(pkg):
    words = pkg.get("Status", "").split()
    return len(words) == 3 and words[2] in ("installed", "triggers-pending", "triggers-awaited")


def usable(pkg):
    return pkg.get("Package") and pkg.get("Version")


def write_atomic(path, records):
    tmp = "%s.tmp.%d" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        for r in records:
            f.write(r)
            f.write("\n")
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True, help="output directory")
    ap.add_argument("--dumpavail", help="a saved `apt-cache dumpavail` (default: run apt-cache)")
    ap.add_argument("--status", default="/var/lib/dpkg/status")
    ap.add_argument("--info-dir", default="/var/lib/dpkg/info")
    ap.add_argument("--no-files", action="store_true", help="leave the installed packages' files out")
    ap.add_argument("--version-order", choices=sorted(VERSION_FORM), default="debian",
                    help="debian (default): versions rewritten so that the records' order is Debian's; "
                         "text: versions as Debian writes them")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)

    text = None
    if args.dumpavail:
        if os.path.exists(args.dumpavail):
            with open(args.dumpavail, encoding="utf-8", errors="replace") as f:
                text = f.read()
        else:
            note("no %s: index skipped" % args.dumpavail)
    else:
        try:
            text = subprocess.run(["apt-cache", "dumpavail"], check=True, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=dict(os.environ, LC_ALL="C")).stdout.decode(
                                      "utf-8", "replace")
        except (OSError, subprocess.CalledProcessError) as e:
            note("apt-cache dumpavail failed (%s): index skipped" % e)
    index = []
    if text is not None:
        index = [p for p in stanzas(text) if usable(p)]
        if not index:
            note("the package index is empty: index skipped")
    installed = None
    if os.path.exists(args.status):
        with open(args.status, encoding="utf-8", errors="replace") as f:
            installed = [p for p in stanzas(f.read()) if usable(p) and is_installed(p)]
    else:
        note("no %s: installed set skipped" % args.status)

    # One table of alternative groups for both sets, so that a synthetic name
    # required by an installed package is provided by index packages too.
    by_member = invert(collect_alternatives(index + (installed or [])))
    global version_form
    version_form = VERSION_FORM[args.version_order]
    unversioned_provided.update(collect_unversioned(index + (installed or [])))
    if index:
        for variant in ("first", "choice"):
            write_atomic(os.path.join(args.out, "index.%s.cache" % variant),
                         (index_record(p, variant, by_member) for p in index))
        note("index: %d packages" % len(index))
    if installed is not None:
        info_dir = args.info_dir if not args.no_files else "/nonexistent"
        for variant in ("first", "choice"):
            write_atomic(os.path.join(args.out, "installed.%s.cache" % variant),
                         (installed_record(p, variant, by_member, info_dir) for p in installed))
        note("installed: %d packages" % len(installed))
    return 0


if __name__ == "__main__":
    sys.exit(main())

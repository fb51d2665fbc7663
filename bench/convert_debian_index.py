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
                          into one synthetic name ("alt:a|b") that every
                          member package provides, so that a requirement
                          has providers of different names to choose from
  installed.first.cache   installed packages with their files (P/m/5 lines)
  installed.choice.cache  the same with synthetic alternative names

Debian relations are written the way the cache records expect them:
"libc6 (>= 2.34)" becomes "libc6 >= 2.34", "<<" becomes "<" and ">>"
becomes ">". Architecture qualifiers (":any", ":native") are dropped. Every
package provides itself ("name = version"), as rpm listings do.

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


def rel_text(rel):
    name, op, ver = rel
    return name if not op else "%s %s %s" % (name, op, ver)


def groups(field):
    """The comma-separated groups of a relation field, each a list of
    alternatives."""
    out = []
    for group in (field or "").replace("\n", " ").split(","):
        alts = [r for r in (parse_relation(a) for a in group.split("|")) if r]
        if alts:
            out.append(alts)
    return out


def alt_name(alts):
    names = []
    for a in alts:
        if a[0] not in names:
            names.append(a[0])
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
    return [pkg["Package"]] + [r[0] for g in groups(pkg.get("Provides")) for r in g[:1]]


def collect_alternatives(packages):
    """Synthetic name -> the package and virtual names it stands for."""
    table = {}
    for pkg in packages:
        for g in groups(pkg.get("Pre-Depends")) + groups(pkg.get("Depends")):
            if len(g) > 1:
                table.setdefault(alt_name(g), set()).update(r[0] for r in g)
    return table


def invert(table):
    by_member = {}
    for alt, members in table.items():
        for m in members:
            by_member.setdefault(m, []).append(alt)
    for alts in by_member.values():
        alts.sort()
    return by_member


def cut(line):
    return line[:MAX_LINE]


def common_lines(pkg, file_name):
    return ["F:" + file_name, "N:" + pkg["Package"], "V:" + pkg["Version"], "A:" + pkg.get("Architecture", "all")]


def dependency_lines(pkg, variant, by_member):
    name, version = pkg["Package"], pkg["Version"]
    out = requirement_lines(pkg, variant)
    out.append("P:%s = %s" % (name, version))
    for g in groups(pkg.get("Provides")):
        out.append("P:" + rel_text(g[0]))
    if variant == "choice":
        seen = set()
        for n in provided_names(pkg):
            for alt in by_member.get(n, ()):
                if alt not in seen:
                    seen.add(alt)
                    out.append("P:" + alt)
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

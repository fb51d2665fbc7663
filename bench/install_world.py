#!/usr/bin/env python3
"""The world of the installation benchmarks: an update source with a product
of many components, its signed APT repository, and a dpkg status of many
installed packages.

    install_world.py key KEYDIR
        A signing key in a throwaway gpg home (KEYDIR/gnupg): KEYDIR/key.asc
        (armoured, as the build file carries it) and KEYDIR/key.gpg (the
        keyring that apt's signed-by takes).
    install_world.py source DIR --key KEYDIR --components C [--per-component K] [--debs]
        DIR/products.inf3, DIR/bench/bench.inf3, DIR/bench/deb12/1.0.inf3 and
        the repository DIR/bench/repo (suite bookworm, component main) signed
        with the key. Component "base" and C-1 more, each with K packages of
        its own; the first installation type lists them all. With --debs every
        package is a real .deb (one small file, built by dpkg-deb); without,
        the index alone is written, which is all a simulation reads.
        DIR/packages.txt gets the package names, one a line.
    install_world.py status OUT --installed N [--base STATUS]
        A dpkg status file: the installed packages of STATUS (default
        /var/lib/dpkg/status), then fillers up to N installed packages, most
        of them depending on the filler before them.

Every file is written from scratch; nothing outside the named directories
changes.
"""
import argparse
import concurrent.futures
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

PRODUCT = "bench"
RELEASE = "bench-1.0"
VERSION = "1.0"
DEB_REVISION = "1"
SUITE = "bookworm"
MAINTAINER = "Bench <bench@example.invalid>"


def run(cmd, **kw):
    subprocess.run(cmd, check=True, **kw)


# ---- the key

def make_key(keydir):
    os.makedirs(keydir, exist_ok=True)
    # gpg-agent's socket lives in the home: a short path under /tmp keeps it
    # below the socket-path limit wherever KEYDIR is.
    home = tempfile.mkdtemp(prefix="gnupg.", dir="/tmp")
    try:
        gpg = ["gpg", "--batch", "--quiet", "--homedir", home]
        run(gpg + ["--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key",
                   "Bench Repository <bench@example.invalid>", "ed25519", "sign", "never"],
            stderr=subprocess.DEVNULL)
        with open(os.path.join(keydir, "key.asc"), "wb") as f:
            run(gpg + ["--armor", "--export"], stdout=f)
        with open(os.path.join(keydir, "key.gpg"), "wb") as f:
            run(gpg + ["--export"], stdout=f)
        # The signing half stays for the repositories made later.
        target = os.path.join(keydir, "gnupg")
        shutil.rmtree(target, ignore_errors=True)
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)
        shutil.copytree(home, target, ignore=shutil.ignore_patterns("S.*"))
        os.chmod(keydir, 0o755)
        for name in ("key.asc", "key.gpg"):
            os.chmod(os.path.join(keydir, name), 0o644)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)
        shutil.rmtree(home, ignore_errors=True)


def sign(keydir, release_path):
    home = tempfile.mkdtemp(prefix="gnupg.", dir="/tmp")
    try:
        shutil.rmtree(home)
        shutil.copytree(os.path.join(keydir, "gnupg"), home)
        os.chmod(home, 0o700)
        gpg = ["gpg", "--batch", "--quiet", "--yes", "--homedir", home]
        d = os.path.dirname(release_path)
        run(gpg + ["--clearsign", "-o", os.path.join(d, "InRelease"), release_path])
        run(gpg + ["-abs", "-o", os.path.join(d, "Release.gpg"), release_path])
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "gpg-agent"], stderr=subprocess.DEVNULL)
        shutil.rmtree(home, ignore_errors=True)


# ---- the product

def component_names(count):
    return ["base"] + ["c%04d" % i for i in range(1, count)]


def package_names(component, per_component):
    stem = "bench-" + component
    return [stem] if per_component == 1 else ["%s-%02d" % (stem, k) for k in range(1, per_component + 1)]


def control_text(name, installed_size):
    return ("Package: %s\nVersion: %s-%s\nArchitecture: all\nMaintainer: %s\nInstalled-Size: %d\n"
            "Section: misc\nPriority: optional\nDescription: benchmark package %s\n"
            % (name, VERSION, DEB_REVISION, MAINTAINER, installed_size, name))


def deb_file_name(name):
    return "%s_%s-%s_all.deb" % (name, VERSION, DEB_REVISION)


def build_deb(work, pool, name):
    tree = os.path.join(work, name)
    share = os.path.join(tree, "usr", "share", "bench-world", name)
    os.makedirs(os.path.join(tree, "DEBIAN"))
    os.makedirs(share)
    with open(os.path.join(share, "README"), "w") as f:
        f.write("%s: one small file, so that dpkg unpacks something\n" % name)
    with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
        f.write(control_text(name, 1))
    out = os.path.join(pool, deb_file_name(name))
    run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z1", "--build", tree, out], stdout=subprocess.DEVNULL)
    shutil.rmtree(tree)
    return out


def stanza(name, filename, data):
    return (control_text(name, 1) + "Filename: %s\nSize: %d\nMD5sum: %s\nSHA256: %s\n\n"
            % (filename, len(data), hashlib.md5(data).hexdigest(), hashlib.sha256(data).hexdigest()))


def write_repo(repo, keydir, names, debs):
    pool_rel = "pool/main"
    pool = os.path.join(repo, pool_rel)
    os.makedirs(pool, exist_ok=True)
    index = []
    if debs:
        work = tempfile.mkdtemp(prefix="debs.", dir=repo)
        try:
            # dpkg-deb is a process per package; three at a time, as builds share the machine.
            with concurrent.futures.ThreadPoolExecutor(max_workers=3) as ex:
                files = list(ex.map(lambda n: build_deb(work, pool, n), names))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        for name, path in zip(names, files):
            with open(path, "rb") as f:
                index.append(stanza(name, pool_rel + "/" + os.path.basename(path), f.read()))
    else:
        for name in names:
            index.append(stanza(name, pool_rel + "/" + deb_file_name(name), name.encode()))
    text = "".join(index).encode()

    binary = os.path.join(repo, "dists", SUITE, "main", "binary-amd64")
    os.makedirs(binary, exist_ok=True)
    with open(os.path.join(binary, "Packages"), "wb") as f:
        f.write(text)
    with open(os.path.join(binary, "Packages.gz"), "wb") as f:
        f.write(gzip.compress(text, 6, mtime=0))

    lines = ["Origin: Bench", "Label: Bench", "Suite: " + SUITE, "Codename: " + SUITE,
             "Date: " + time.strftime("%a, %d %b %Y %H:%M:%S UTC", time.gmtime()),
             "Architectures: amd64", "Components: main", "Description: benchmark product repository"]
    for field, algo in (("MD5Sum", hashlib.md5), ("SHA256", hashlib.sha256)):
        lines.append(field + ":")
        for rel in ("main/binary-amd64/Packages", "main/binary-amd64/Packages.gz"):
            with open(os.path.join(repo, "dists", SUITE, rel), "rb") as f:
                data = f.read()
            lines.append(" %s %d %s" % (algo(data).hexdigest(), len(data), rel))
    release = os.path.join(repo, "dists", SUITE, "Release")
    with open(release, "w") as f:
        f.write("\n".join(lines) + "\n")
    sign(keydir, release)


def write_catalog(source, components, per_component, key_text):
    product_dir = os.path.join(source, PRODUCT)
    os.makedirs(os.path.join(product_dir, "deb12"), exist_ok=True)
    with open(os.path.join(source, "products.inf3"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<vendors>\n  <vendor>\n    <products>\n'
                '      <product id="%s" name="Bench Suite" reference="%s/%s.inf3"/>\n'
                '    </products>\n  </vendor>\n</vendors>\n' % (PRODUCT, PRODUCT, PRODUCT))
    keypackage = package_names("base", per_component)[0]
    release = ('<release id="%s" name="Bench 1.0" codename="bench" version="%s.0" upgrade_allowed_from="0.0"%s>'
               % (RELEASE, VERSION, ' tags="stable"'))
    with open(os.path.join(product_dir, PRODUCT + ".inf3"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<product id="%s">\n'
                '  <keypackages>\n    <keypackage>%s</keypackage>\n  </keypackages>\n'
                '  %s\n    <build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64"'
                ' config="deb12/%s.inf3"/>\n  </release>\n</product>\n'
                % (PRODUCT, keypackage, release, VERSION))

    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<build os_name="Linux" os_vendor="Debian" os_version="12" os_arch="x86_64" environment=""'
           ' os_release_name="%s" build_dir="repo" apt_source="repo %s main" uninstall_support="true"'
           ' gpgcheck="yes">' % (SUITE, SUITE),
           '  <product id="%s">' % PRODUCT,
           '    <keypackages><keypackage>%s</keypackage></keypackages>' % keypackage,
           '    <release id="%s" name="Bench 1.0" codename="bench" version="%s.0"/>' % (RELEASE, VERSION),
           '  </product>']
    names = component_names(components)
    all_packages = []
    for c in names:
        packages = package_names(c, per_component)
        all_packages.extend(packages)
        out.append('  <component name="%s" description="Benchmark component %s">' % (c, c))
        out.append('    <keypackages><keypackage name="%s"/></keypackages>' % packages[0])
        if c != "base":
            out.append('    <requires>base</requires>')
        for p in packages:
            out.append('    <package name="%s" file="%s" version="%s" release="%s" arch="all" md5=""'
                       ' buildtime="1718000000" size="1000"/>' % (p, deb_file_name(p), VERSION, DEB_REVISION))
        out.append('  </component>')
    out.append('  <installation_types>')
    out.append('    <type name="Typical" description="Every component">')
    out.extend('      <component>%s</component>' % c for c in names)
    out.append('    </type>')
    out.append('  </installation_types>')
    # In a CDATA section the armour keeps its lines: the reader condenses
    # white space in plain text.
    out.append('  <gpg_public_key><![CDATA[%s]]></gpg_public_key>' % key_text)
    out.append('</build>')
    with open(os.path.join(product_dir, "deb12", VERSION + ".inf3"), "w") as f:
        f.write("\n".join(out) + "\n")
    return all_packages


def make_source(args):
    with open(os.path.join(args.key, "key.asc")) as f:
        key_text = f.read().strip()
    shutil.rmtree(args.dir, ignore_errors=True)
    os.makedirs(args.dir)
    names = write_catalog(args.dir, args.components, args.per_component, key_text)
    write_repo(os.path.join(args.dir, PRODUCT, "repo"), args.key, names, args.debs)
    with open(os.path.join(args.dir, "packages.txt"), "w") as f:
        f.write("\n".join(names) + "\n")
    # apt reads file: repositories as its own unprivileged user.
    for root, dirs, files in os.walk(args.dir):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
        for name in files:
            os.chmod(os.path.join(root, name), 0o644)
    os.chmod(args.dir, 0o755)


# ---- the installed packages

def installed_stanzas(path):
    """The stanzas of installed packages in a dpkg status file."""
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    out = []
    for block in text.split("\n\n"):
        block = block.strip("\n")
        if not block:
            continue
        for line in block.split("\n"):
            if line.startswith("Status:") and line.split()[-1] == "installed":
                out.append(block)
                break
    return out


def make_status(args):
    kept = installed_stanzas(args.base)
    fillers = max(0, args.installed - len(kept))
    parts = [b + "\n" for b in kept]
    for i in range(fillers):
        depends = "Depends: filler-%05d (>= 1.0)\n" % (i - 1) if i % 5 else ""
        parts.append("Package: filler-%05d\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
                     "Installed-Size: 1\nMaintainer: %s\nArchitecture: all\nVersion: 1.0-%d\n%s"
                     "Description: installed filler package %d\n" % (i, MAINTAINER, 1 + i % 7, depends, i))
    tmp = args.out + ".tmp"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(parts))
    os.replace(tmp, args.out)
    print("%d installed packages (%d of them fillers)" % (len(kept) + fillers, fillers))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="what", required=True)
    k = sub.add_parser("key")
    k.add_argument("dir")
    s = sub.add_parser("source")
    s.add_argument("dir")
    s.add_argument("--key", required=True)
    s.add_argument("--components", type=int, required=True)
    s.add_argument("--per-component", type=int, default=1)
    s.add_argument("--debs", action="store_true")
    st = sub.add_parser("status")
    st.add_argument("out")
    st.add_argument("--installed", type=int, required=True)
    st.add_argument("--base", default="/var/lib/dpkg/status")
    args = ap.parse_args()
    if args.what == "key":
        make_key(args.dir)
    elif args.what == "source":
        if args.components < 1 or args.per_component < 1:
            ap.error("at least one component of one package")
        make_source(args)
    else:
        make_status(args)


if __name__ == "__main__":
    sys.exit(main())

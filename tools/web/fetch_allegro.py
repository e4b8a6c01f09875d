#!/usr/bin/env python3
"""fetch_allegro.py DEST - the upstream tree of Allegro 4.4.3.1 from Debian's
source package allegro4.4, unpacked as DEST/allegro-4.4.3.1.

`apt-get source` finds the package once a deb-src line is known.  The
system's apt configuration is left alone: the deb-src lines (one for each
deb line of /etc/apt/sources.list and /etc/apt/sources.list.d/*, same
mirror, suites, components and key) go into a private apt state under
DEST/apt, so this needs no root, takes no lock another package manager
could hold, and leaves nothing behind outside DEST.

Only the upstream tarball is used.  Its checksum is apt's (from the signed
Sources index) and is checked again against the .dsc here; the Debian
diff tarball may be missing from the mirror, which is no loss.

Idempotent: a finished tree (DEST/allegro-4.4.3.1/.complete) is kept, and
two runs at once take turns (a lock file in DEST).
"""
import fcntl
import glob
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile

PACKAGE = "allegro4.4"
VERSION = "4.4.3.1"
TREE = "allegro-" + VERSION
ORIG = "%s_%s.orig.tar.gz" % (PACKAGE, VERSION)


def say(text):
    print("fetch_allegro: " + text, flush=True)


def fail(text):
    print("fetch_allegro: " + text, file=sys.stderr, flush=True)
    sys.exit(1)


def one_line_sources(path):
    """deb-src lines for the deb lines of a one-line-style file."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line.startswith("deb ") or line.startswith("deb\t"):
                out.append("deb-src" + line[3:])
    return out


def deb822_sources(path):
    """deb-src stanzas for the deb stanzas of a deb822 .sources file: the
    stanza as it stands (a key given inline, over continuation lines, too),
    with its Types line saying deb-src."""
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for stanza in re.split(r"\n[ \t]*\n", text):
        lines = [l for l in stanza.splitlines() if not l.startswith("#")]
        fields = {}
        for line in lines:
            if ":" in line and not line[0].isspace():
                key, value = line.split(":", 1)
                fields[key.strip().lower()] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        out.append("\n".join("Types: deb-src" if l.lower().startswith("types:") else l
                             for l in lines))
    return out


def private_sources(apt_dir):
    lines, stanzas = [], []
    if os.path.exists("/etc/apt/sources.list"):
        lines += one_line_sources("/etc/apt/sources.list")
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        lines += one_line_sources(path)
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        stanzas += deb822_sources(path)
    if not lines and not stanzas:
        fail("no deb line in /etc/apt/sources.list or /etc/apt/sources.list.d/")
    parts = os.path.join(apt_dir, "sources.list.d")
    os.makedirs(parts, exist_ok=True)
    with open(os.path.join(apt_dir, "sources.list"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(parts, "deb-src.sources"), "w") as f:
        f.write("\n\n".join(stanzas) + "\n")


def apt_options(apt_dir):
    opts = {
        "Dir::Etc::SourceList": os.path.join(apt_dir, "sources.list"),
        "Dir::Etc::SourceParts": os.path.join(apt_dir, "sources.list.d"),
        "Dir::State::Lists": os.path.join(apt_dir, "lists"),
        "Dir::Cache": os.path.join(apt_dir, "cache"),
        "Dir::State::status": "/var/lib/dpkg/status",
        # apt's download sandbox user cannot write into a private folder.
        "APT::Sandbox::User": "root" if os.getuid() == 0 else os.environ.get("USER", ""),
    }
    args = []
    for key, value in opts.items():
        if value:
            args += ["-o", "%s=%s" % (key, value)]
    return args


def dsc_sha256(dsc_path):
    """The upstream tarball's sha256 as the .dsc gives it."""
    with open(dsc_path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    m = re.search(r"^Checksums-Sha256:\s*\n((?:[ \t].*\n?)+)", text, re.M)
    if m:
        for line in m.group(1).splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[2] == ORIG:
                return parts[0]
    return None


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def fetch(dest):
    apt_dir = os.path.join(dest, "apt")
    download = os.path.join(dest, "download")
    for d in (os.path.join(apt_dir, "lists", "partial"),
              os.path.join(apt_dir, "cache", "archives", "partial"), download):
        os.makedirs(d, exist_ok=True)
    private_sources(apt_dir)
    opts = apt_options(apt_dir)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive", LC_ALL="C")

    say("reading the Debian source index (private apt state in %s)" % apt_dir)
    # A mirror without a Sources index (some third-party repository) fails
    # its part of the update; what counts is whether the package is found.
    subprocess.run(["apt-get", "-q"] + opts + ["update"], env=env,
                   stdout=subprocess.DEVNULL)
    say("apt-get source --download-only %s" % PACKAGE)
    run = subprocess.run(["apt-get", "-q"] + opts + ["source", "--download-only", PACKAGE],
                         cwd=download, env=env, capture_output=True, text=True)
    orig = os.path.join(download, ORIG)
    dscs = glob.glob(os.path.join(download, "%s_%s-*.dsc" % (PACKAGE, VERSION)))
    if not os.path.exists(orig) or not dscs:
        sys.stderr.write(run.stdout + run.stderr)
        fail("apt-get source did not fetch %s %s (is there a Debian 12 deb line?)"
             % (PACKAGE, VERSION))
    want = dsc_sha256(dscs[0])
    if not want or sha256(orig) != want:
        fail("%s does not match the checksum of %s" % (ORIG, os.path.basename(dscs[0])))

    work = os.path.join(dest, TREE + ".partial")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with tarfile.open(orig) as tar:
        members = [m for m in tar.getmembers()
                   if m.name.startswith(TREE + "/") and not m.issym() and not m.islnk()
                   and ".." not in m.name.split("/")]
        tar.extractall(work, members=members)
    final = os.path.join(dest, TREE)
    shutil.rmtree(final, ignore_errors=True)
    os.rename(os.path.join(work, TREE), final)
    shutil.rmtree(work, ignore_errors=True)
    shutil.rmtree(download, ignore_errors=True)
    shutil.rmtree(os.path.join(apt_dir, "cache"), ignore_errors=True)
    open(os.path.join(final, ".complete"), "w").close()
    say("unpacked %s" % final)


def main():
    if len(sys.argv) != 2:
        fail("usage: fetch_allegro.py DEST")
    dest = os.path.abspath(sys.argv[1])
    os.makedirs(dest, exist_ok=True)
    with open(os.path.join(dest, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(os.path.join(dest, TREE, ".complete")):
            return
        fetch(dest)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks of the installed demo and of its Debian package.

usage: package.py --build DIR --stage DIR --deb-dir DIR
                  --version V --cmake CMAKE --cpack CPACK CHECK

CHECKS (the stage and the package are made by the first two and read by
the others; see tests/package/CMakeLists.txt for the fixtures):
  stage       `cmake --install` into the DESTDIR STAGE, prefix /usr: the
              files the layout names, with their modes, the icons at their
              sizes, every file in the install manifest
  deb         cpack into DEB_DIR: the .deb's control fields (dependencies
              from the libraries linked), its files the staged ones, its
              copyright with both licences, changelog and metainfo at the
              package's version
  lintian     the .deb has no lintian errors and no hardening tags
  hardening   hardening-check passes on the installed and the packaged
              programs (PIE, stack protector, fortified functions, RELRO,
              BIND_NOW)
  desktop     the menu entry passes desktop-file-validate
  metainfo    the installed tree passes appstreamcli validate-tree
  man         both manual pages format without a groff warning
  missing     the installed launcher and recorder, with a file of theirs
              taken away, fail with the path they looked at
  record      the installed moxu-record, from another folder, records a
              short clip; the library's configuration files change nothing
  clean       removes the stage and the package
"""
import argparse
import gzip
import os
import re
import shutil
import stat
import struct
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness.report import check, finish                # noqa: E402
from harness.sandbox import run_bounded as run          # noqa: E402

PREFIX = "/usr"
GAMES = "usr/games"
PROGRAMS = "usr/lib/games/moxu"
DATA = "usr/share/games/moxu"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# The installed files below the prefix, with their modes.
LAYOUT = (
    [(GAMES + "/moxu", 0o755), (GAMES + "/moxu-record", 0o755),
     (PROGRAMS + "/moxu", 0o755), (PROGRAMS + "/moxu-capture", 0o755),
     (PROGRAMS + "/moxu-record.py", 0o755),
     (DATA + "/moxu_data.dat", 0o644),
     ("usr/share/applications/moxu.desktop", 0o644),
     ("usr/share/icons/hicolor/scalable/apps/moxu.svg", 0o644),
     ("usr/share/man/man6/moxu.6.gz", 0o644), ("usr/share/man/man6/moxu-record.6.gz", 0o644),
     ("usr/share/doc/moxu/copyright", 0o644), ("usr/share/doc/moxu/changelog.gz", 0o644)]
    + [("usr/share/icons/hicolor/%dx%d/apps/moxu.png" % (n, n), 0o644) for n in ICON_SIZES])

ARGS = None


def tree(root):
    """{relative path: mode} of the files and links under root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root)] = stat.S_IMODE(os.lstat(path).st_mode)
    return files


def metainfo(root):
    folder = os.path.join(root, "usr/share/metainfo")
    names = os.listdir(folder) if os.path.isdir(folder) else []
    return [os.path.join(folder, n) for n in names if n.endswith(".metainfo.xml")]


def private_dir():
    """A private folder inside the build tree, for one check."""
    return tempfile.mkdtemp(prefix="package-", dir=os.path.dirname(ARGS.stage))


# ------------------------------------------------------------------ stage

def png_header(path):
    """((width, height), colour type) from a PNG's IHDR chunk; 6 is RGBA."""
    with open(path, "rb") as f:
        head = f.read(26)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return (0, 0), None
    width, height = struct.unpack(">II", head[16:24])
    return (width, height), head[25]


def check_stage():
    shutil.rmtree(ARGS.stage, ignore_errors=True)
    env = dict(os.environ, DESTDIR=ARGS.stage)
    r = run([ARGS.cmake, "--install", ARGS.build, "--prefix", PREFIX], env=env)
    if not check(r.returncode == 0, "cmake --install into the DESTDIR succeeds"):
        print(r.stdout + r.stderr)
        return
    files = tree(ARGS.stage)
    for path, mode in LAYOUT:
        check(files.get(path) == mode, "%s installed, mode %s (found %s)"
              % (path, oct(mode), oct(files[path]) if path in files else "nothing"))
    infos = metainfo(ARGS.stage)
    check(len(infos) == 1, "one AppStream metainfo file (%s)" % infos)

    for n in ICON_SIZES:
        path = os.path.join(ARGS.stage, "usr/share/icons/hicolor/%dx%d/apps/moxu.png" % (n, n))
        if os.path.exists(path):
            size, colour = png_header(path)
            check(size == (n, n) and colour == 6, "the %dx%d icon is a %s PNG with alpha "
                  "(colour type %s)" % (n, n, "x".join(map(str, size)), colour))

    # Every installed file is in the manifest, so it can be uninstalled.
    with open(os.path.join(ARGS.build, "install_manifest.txt")) as f:
        manifest = {os.path.relpath(line.strip(), "/") for line in f if line.strip()}
    check(set(files) == manifest, "the install manifest lists exactly the installed files "
          "(only installed: %s; only listed: %s)"
          % (sorted(set(files) - manifest), sorted(manifest - set(files))))


# -------------------------------------------------------------------- deb

def control_fields(deb):
    r = run(["dpkg-deb", "-f", deb])
    fields, key = {}, None
    for line in r.stdout.splitlines():
        if line[:1] in (" ", "\t") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def deb_file():
    """The only .deb in the package folder, or None."""
    debs = [n for n in os.listdir(ARGS.deb_dir) if n.endswith(".deb")] \
        if os.path.isdir(ARGS.deb_dir) else []
    if not check(len(debs) == 1, "one package in %s (%s)" % (ARGS.deb_dir, debs)):
        return None
    return os.path.join(ARGS.deb_dir, debs[0])


def check_deb():
    shutil.rmtree(ARGS.deb_dir, ignore_errors=True)
    r = run([ARGS.cpack, "-G", "DEB", "--config", os.path.join(ARGS.build, "CPackConfig.cmake"),
             "-B", ARGS.deb_dir], cwd=ARGS.build)
    if not check(r.returncode == 0, "cpack -G DEB succeeds"):
        print(r.stdout + r.stderr)
        return
    deb = deb_file()
    if deb is None:
        return
    arch = run(["dpkg", "--print-architecture"]).stdout.strip()
    check(os.path.basename(deb) == "moxu_%s_%s.deb" % (ARGS.version, arch),
          "named moxu_VERSION_ARCH.deb (%s)" % os.path.basename(deb))

    fields = control_fields(deb)
    for key, want in (("Package", "moxu"), ("Version", ARGS.version),
                      ("Architecture", arch), ("Section", "games")):
        check(fields.get(key) == want, "%s: %s (found %r)" % (key, want, fields.get(key)))
    check(re.match(r".+ <[^@ ]+@[^@ ]+>$", fields.get("Maintainer", "")) is not None,
          "a maintainer with an address (%r)" % fields.get("Maintainer"))
    depends = [d.strip().split(" ")[0] for d in fields.get("Depends", "").split(",")]
    for lib in ("liballegro4.4", "libc6", "python3"):
        check(lib in depends, "depends on %s (%s)" % (lib, fields.get("Depends")))
    check("ffmpeg" in fields.get("Recommends", ""), "recommends ffmpeg for moxu-record")
    check("\n ." in fields.get("Description", ""), "a long description in paragraphs")

    # The package holds exactly what installing puts in place.
    unpacked = os.path.join(ARGS.deb_dir, "root")
    r = run(["dpkg-deb", "-x", deb, unpacked])
    packed = tree(unpacked)
    staged = tree(ARGS.stage)
    check(packed == staged, "the package's files and modes are the installed ones "
          "(only packed: %s; only installed: %s; modes differ: %s)"
          % (sorted(set(packed) - set(staged)), sorted(set(staged) - set(packed)),
             sorted(p for p in set(packed) & set(staged) if packed[p] != staged[p])))
    r = run(["file", "-b", os.path.join(unpacked, PROGRAMS, "moxu")])
    check("not stripped" not in r.stdout, "the program is stripped (%s)" % r.stdout.strip())

    with open(os.path.join(unpacked, "usr/share/doc/moxu/copyright")) as f:
        copyright_text = f.read()
    for licence, words in (("OFL-1.1", "SIL OPEN FONT LICENSE Version 1.1"),
                           ("Expat", "Permission is hereby granted, free of charge"),
                           ("CC-BY-4.0", "Attribution 4.0 International Public License")):
        paragraph = re.search(r"^License: %s\n((?: .*\n?)+)" % re.escape(licence),
                              copyright_text, re.M)
        check(paragraph is not None and words in paragraph.group(1),
              "the copyright file holds the %s licence text" % licence)
    with gzip.open(os.path.join(unpacked, "usr/share/doc/moxu/changelog.gz"), "rt") as f:
        top = f.readline()
    check(top.startswith("moxu (%s) " % ARGS.version),
          "the changelog's latest entry is version %s (%r)" % (ARGS.version, top.strip()))
    # The project's own: its code under Expat, its pictures and sounds under
    # CC BY 4.0 (DEP-5: the last matching Files paragraph holds).
    files = dict(re.findall(r"^Files: (.+)\n(?:(?! ).*\n)*?License: (.+)$", copyright_text, re.M))
    check(files.get("*") == "Expat" and files.get("data/*") == "CC-BY-4.0",
          "the copyright file gives the code Expat and data/ CC BY 4.0 (%s)" % files)
    infos = metainfo(unpacked)
    licence = re.findall(r"<project_license>([^<]+)</project_license>", open(infos[0]).read()) \
        if infos else []
    check(licence == ["MIT AND CC-BY-4.0"], "the metainfo's project licence is MIT AND "
          "CC-BY-4.0 (%s)" % licence)
    releases = re.findall(r'<release version="([^"]+)"', open(infos[0]).read()) if infos else []
    check(releases[:1] == [ARGS.version],
          "the metainfo's latest release is version %s (%s)" % (ARGS.version, releases))


def check_lintian():
    deb = deb_file()
    if deb is None:
        return
    # lintian leaves folders of its own behind in TMPDIR: give it one here.
    with tempfile.TemporaryDirectory(prefix="lintian-", dir=os.path.dirname(ARGS.stage)) as tmp:
        r = run(["lintian", "--fail-on", "error", "--display-info", deb], timeout=600,
                env=dict(os.environ, TMPDIR=tmp))
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "lintian finds no error in %s" % os.path.basename(deb))
    if ARGS.hardened:
        tags = sorted(set(re.findall(r"\bhardening-[a-z-]+", r.stdout)))
        check(not tags, "lintian finds no hardening tag (%s)" % tags)


def check_hardening():
    """Debian's hardening-check on each ELF program, as installed and as
    packaged (stripped).  Control-flow protection is not asked for: Debian
    12's start files carry no CET note, so no program linked there has one."""
    deb = deb_file()
    if deb is None:
        return
    work = private_dir()
    try:
        run(["dpkg-deb", "-x", deb, work])
        for root, where in ((ARGS.stage, "installed"), (work, "packaged")):
            for name in (PROGRAMS + "/moxu", PROGRAMS + "/moxu-capture", GAMES + "/moxu-record"):
                path = os.path.join(root, name)
                r = run(["hardening-check", "--nocfprotection", path])
                check(r.returncode == 0, "hardening-check passes on the %s %s%s"
                      % (where, name, "" if r.returncode == 0 else ":\n" + r.stdout + r.stderr))
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ------------------------------------------------------------- validators

def check_desktop():
    path = os.path.join(ARGS.stage, "usr/share/applications/moxu.desktop")
    r = run(["desktop-file-validate", path])
    out = (r.stdout + r.stderr).strip()
    check(r.returncode == 0 and out == "", "desktop-file-validate passes without a word (%r)" % out)
    with open(path) as f:
        entry = f.read()
    check(re.search(r"^Categories=(.*;)?Game;", entry, re.M) is not None, "in the Game category")
    check(re.search(r"^Exec=moxu$", entry, re.M) is not None, "starts the launcher")
    check(os.path.exists(os.path.join(ARGS.stage, GAMES, "moxu")), "the launcher is installed")


def check_metainfo():
    r = run(["appstreamcli", "validate-tree", "--no-net", "--explain", ARGS.stage])
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "appstreamcli validate-tree passes")
    infos = metainfo(ARGS.stage)
    text = open(infos[0]).read() if infos else ""
    check(re.search(r"<screenshot type=\"default\">\s*<caption>[^<]+</caption>\s*"
                    r"<image>https://[^<]+\.png</image>", text) is not None,
          "a default screenshot with a caption and an image address")
    check("<launchable type=\"desktop-id\">moxu.desktop</launchable>" in text,
          "launched by the desktop entry")


def check_man():
    env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80", MANROFFSEQ="", MAN_KEEP_STDERR="1")
    for page, sections in (("moxu", ("KEYS", "CONFIGURATION", "FILES", "EXIT STATUS")),
                           ("moxu-record", ("OPTIONS", "KEYS", "CONFIGURATION", "FILES",
                                            "EXIT STATUS"))):
        path = os.path.join(ARGS.stage, "usr/share/man/man6/%s.6.gz" % page)
        r = run(["man", "--warnings", "-E", "UTF-8", "-l", path], env=env)
        check(r.returncode == 0 and r.stderr == "", "man --warnings formats %s(6) silently (%r)"
              % (page, r.stderr[:300]))
        headings = re.findall(r"^([A-Z][A-Z ]+)$", r.stdout, re.M)
        missing = [s for s in sections if s not in headings]
        check(not missing, "%s(6) has its sections (missing: %s)" % (page, missing))
        check("/usr/share/games/moxu/moxu_data.dat" in r.stdout,
              "%s(6) names the installed datafile" % page)


# ------------------------------------------------------ installed programs

def copy_of_stage(work):
    root = os.path.join(work, "root")
    shutil.copytree(ARGS.stage, root, symlinks=True)
    return root


XMESSAGE_STUB = """#!/bin/sh
# Stands in for the message box: records its arguments, one a line, and
# answers as the case says (101: OK clicked; else no box was seen).
for a in "$@"; do printf '%s\n' "$a"; done >> "$XMESSAGE_LOG"
exit $XMESSAGE_STATUS
"""


def check_missing():
    """Each installed tool, with one of its files taken away, from another
    folder: the status, and the path it looked at, on stderr or in the
    message box.  PATH "bare" holds only the folder of the called link (no
    coreutils); a display is named (nothing listens: only the stub xmessage
    is asked) when the case has a box status."""
    launcher_missing = "moxu: Error loading moxu_data.dat: not found at {removed}"
    cases = [
        # what, program, removed file, how it is called, PATH, box status,
        # status, message
        ("launcher without its datafile", GAMES + "/moxu", DATA + "/moxu_data.dat",
         "path", "full", None, 255, launcher_missing),
        ("launcher through a link on PATH", GAMES + "/moxu", DATA + "/moxu_data.dat",
         "link", "full", None, 255, launcher_missing),
        ("launcher with no coreutils on PATH", GAMES + "/moxu", DATA + "/moxu_data.dat",
         "path", "bare", None, 255, launcher_missing),
        ("launcher through a link, no readlink on PATH", GAMES + "/moxu",
         DATA + "/moxu_data.dat", "link", "bare", None, 255,
         "moxu: cannot find the demo's folder: {link} is a symbolic link, and readlink "
         "is not on PATH"),
        ("launcher from a menu: the message box", GAMES + "/moxu", DATA + "/moxu_data.dat",
         "path", "full", 101, 255, launcher_missing),
        ("launcher from a menu, no box shown: stderr", GAMES + "/moxu",
         DATA + "/moxu_data.dat", "path", "full", 1, 255, launcher_missing),
        ("recorder without the datafile", GAMES + "/moxu-record", DATA + "/moxu_data.dat",
         "path", "full", None, 1, "moxu-record: no datafile at {removed}"),
        ("recorder without moxu-capture", GAMES + "/moxu-record", PROGRAMS + "/moxu-capture",
         "link", "full", None, 1, "moxu-record: no moxu-capture program at {removed}"),
    ]
    for what, program, removed, how, path, box, want_status, want_message in cases:
        work = private_dir()
        try:
            root = copy_of_stage(work)
            os.unlink(os.path.join(root, removed))
            elsewhere = os.path.join(work, "elsewhere")
            os.mkdir(elsewhere)
            bindir = os.path.join(work, "bin")
            os.mkdir(bindir)
            env = dict(os.environ)
            env.pop("DISPLAY", None)
            env["PATH"] = bindir + (os.pathsep + env["PATH"] if path == "full" else "")
            box_log = os.path.join(work, "xmessage.log")
            if box is not None:
                with open(os.path.join(bindir, "xmessage"), "w") as f:
                    f.write(XMESSAGE_STUB)
                os.chmod(os.path.join(bindir, "xmessage"), 0o755)
                env.update(DISPLAY=":97", XMESSAGE_LOG=box_log, XMESSAGE_STATUS=str(box))
            name = os.path.basename(program)
            link = os.path.join(bindir, name)
            if how == "link":
                os.symlink(os.path.join(root, program), link)
                argv = [name, "out.mp4"] if name == "moxu-record" else [name]
                if path == "bare":
                    argv[0] = link      # a bare PATH has no env for us either
            else:
                argv = [os.path.join(root, program)]
                if name == "moxu-record":
                    argv.append("out.mp4")
            r = run(argv, cwd=elsewhere, env=env, timeout=300)
            message = want_message.format(removed=os.path.join(root, removed), link=link)
            shown = open(box_log).read() if os.path.exists(box_log) else ""
            if box == 101:
                # The demo's own box: the library's xmessage arguments.
                check(r.returncode == want_status and r.stdout == "" and r.stderr == ""
                      and shown.startswith("-buttons\nOK:101\n-default\nOK\n-center\n")
                      and message in shown,
                      "%s: status %d, %r in the box, nothing on stderr (got %d, box %r, "
                      "stderr %r)" % (what, want_status, message, r.returncode, shown, r.stderr))
                continue
            check(r.returncode == want_status and r.stdout == "" and message in r.stderr
                  and len(r.stderr.splitlines()) == 1,
                  "%s: status %d, one line %r (got %d, stdout %r, stderr %r)"
                  % (what, want_status, message, r.returncode, r.stdout, r.stderr))
        finally:
            shutil.rmtree(work, ignore_errors=True)


def count_frames(video):
    r = run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
             "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video])
    return int(r.stdout.strip() or -1)


def check_record():
    """The installed recorder called by name from another folder records a
    short clip.  It reads no configuration of the library: allegro.cfg in
    $ALLEGRO and ~/.allegrorc here name X11 drivers, which the headless
    capture does not have."""
    work = private_dir()
    try:
        elsewhere, home, cfg = (os.path.join(work, n) for n in ("elsewhere", "home", "cfg"))
        for folder in (elsewhere, home, cfg):
            os.mkdir(folder)
        settings = "[graphics]\ngfx_card = XWIN\n[sound]\ndigi_card = 0\n"
        for path in (os.path.join(home, ".allegrorc"), os.path.join(cfg, "allegro.cfg")):
            with open(path, "w") as f:
                f.write(settings)
        env = dict(os.environ, HOME=home, ALLEGRO=cfg,
                   PATH=os.path.join(ARGS.stage, GAMES) + os.pathsep + os.environ["PATH"])
        for var in ("MOXU_RECORD_CAPTURE", "MOXU_RECORD_DATA"):
            env.pop(var, None)
        r = run(["moxu-record", "-q", "--escape-at", "121", "clip.mp4"],
                cwd=elsewhere, env=env, timeout=300)
        check(r.returncode == 0 and r.stderr == "",
              "moxu-record -q --escape-at 121 clip.mp4 succeeds silently (status %d, %r)"
              % (r.returncode, r.stderr[-500:]))
        clip = os.path.join(elsewhere, "clip.mp4")
        frames = count_frames(clip) if os.path.exists(clip) else 0
        check(frames == 120, "the clip holds 120 frames (%d)" % frames)
        check(sorted(os.listdir(elsewhere)) == ["clip.mp4"],
              "nothing else is left in the folder (%s)" % sorted(os.listdir(elsewhere)))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def clean():
    for folder in (ARGS.stage, ARGS.deb_dir):
        shutil.rmtree(folder, ignore_errors=True)
        check(not os.path.exists(folder), "removed %s" % folder)


CHECKS = {"stage": check_stage, "deb": check_deb, "lintian": check_lintian,
          "hardening": check_hardening,
          "desktop": check_desktop, "metainfo": check_metainfo, "man": check_man,
          "missing": check_missing, "record": check_record, "clean": clean}


def main():
    global ARGS
    p = argparse.ArgumentParser()
    for opt in ("--build", "--stage", "--deb-dir", "--version", "--cmake", "--cpack"):
        p.add_argument(opt, required=True)
    p.add_argument("--hardened", action="store_true",
                   help="the build is hardened (not a sanitizer or fuzzing build)")
    p.add_argument("check", choices=sorted(CHECKS))
    ARGS = p.parse_args()
    for name in ("build", "stage", "deb_dir"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    CHECKS[ARGS.check]()
    return finish()


if __name__ == "__main__":
    sys.exit(main())

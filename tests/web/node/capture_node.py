#!/usr/bin/env python3
"""capture_node.py GROUP --node NODE --js moxu-capture.js --native moxu-capture
                   --data moxu_data.dat --dat DAT --make-datafile make_datafile.cmake
                   --objects data/objects.txt --password PW

The capture build compiled to WebAssembly and run by node against the
desktop's moxu-capture: both run the same case side by side, and video,
audio, log, stdout, stderr and exit status must be byte for byte the same
(and what the case expects).  Groups:

  full      the whole demo, every output through pipes and hashed on the fly
            (8,575 frames are 5 GB of video: nothing is kept)
  short     Escape at chosen passes, with and without sound; outputs to a
            named FIFO, a regular file appended to and /dev/fd/N
  refused   bad settings and an output that cannot be opened: status 3
  datafile  the demo's datafile packed per object and as a whole; the
            known crashers of tests/robustness; missing, cut and
            wrong-password datafiles: status 255 and "Error loading
            moxu_data.dat", no frame, no closing line

The harness cannot hang on a child: every output is read by a thread that
ends at end of file, which comes when the child ends however it ends (the
parent keeps no write end; a FIFO the child never opened is opened and
closed here once the child is gone).  A generous timeout kills a child that
hangs itself.
"""
import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from harness.report import check, finish                # noqa: E402

FRAME_BYTES = 640 * 480 * 2
CHUNK_BYTES = 735 * 2 * 2
FULL_FRAMES = 8575
CLOSING = b"Thank you for supporting MOXU!"
ERROR_LINE = b"Error loading moxu_data.dat"
HANG_TIMEOUT = 1800          # only a hang takes this long (node: ~30 s a run)


class Reader(threading.Thread):
    """Hashes and counts everything read from fd until end of file."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.hash = hashlib.sha256()
        self.size = 0
        self.head = b""
        self.start()

    def run(self):
        while True:
            block = os.read(self.fd, 1 << 20)
            if not block:
                break
            if len(self.head) < 4096:
                self.head += block[:4096 - len(self.head)]
            self.hash.update(block)
            self.size += len(block)
        os.close(self.fd)

    def result(self):
        self.join()
        return (self.hash.hexdigest(), self.size)


class FifoReader(Reader):
    """A Reader on a named FIFO, opened in the thread (the open waits for
    the writer); release() lets it go if the writer never came."""

    def __init__(self, path):
        self.path = path
        self.opened = threading.Event()
        threading.Thread.__init__(self, daemon=True)
        self.hash = hashlib.sha256()
        self.size = 0
        self.head = b""
        self.start()

    def run(self):
        self.fd = os.open(self.path, os.O_RDONLY)
        self.opened.set()
        Reader.run(self)

    def release(self):
        """Once the writer is gone: a writer's open (and close) here ends
        the reader's open, whenever it gets to it, and its read sees the
        end."""
        while not self.opened.is_set():
            try:
                os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass  # the reader is not in its open yet
            self.opened.wait(0.01)


def run_capture(command, cwd, env, outputs):
    """Runs one capture; outputs maps a variable to 'pipe' (/dev/fd/N, read
    and hashed here), ('fifo', path) or ('file', path).  Returns status,
    stdout, stderr and per variable (sha256, size) of what came out."""
    env = dict(env)
    readers, fifos, files = {}, [], {}
    for var, how in outputs.items():
        if how == "pipe":
            r, w = os.pipe()
            readers[var] = (r, w)
            env[var] = "/dev/fd/%d" % w     # pass_fds keeps the number
        elif how[0] == "fifo":
            os.mkfifo(how[1])
            fifos.append((var, FifoReader(how[1])))
            env[var] = how[1]
        else:
            files[var] = how[1]
            env[var] = how[1]

    threads = {}
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                stdout=out, stderr=err,
                                pass_fds=[w for (_, w) in readers.values()])
        for var, (r, w) in readers.items():
            os.close(w)
            threads[var] = Reader(r)
        try:
            status = proc.wait(timeout=HANG_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
            check(False, "%s ended within %d s (killed)" % (command[0], HANG_TIMEOUT))
        for var, f in fifos:
            f.release()
            threads[var] = f
        out.seek(0)
        err.seek(0)
        result = {"status": status, "stdout": out.read(), "stderr": err.read()}
    for var, t in threads.items():
        result[var] = t.result()
    for var, path in files.items():
        with open(path, "rb") as f:
            data = f.read()
        result[var] = (hashlib.sha256(data).hexdigest(), len(data))
    return result


class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work

    def both(self, name, env, outputs, datafile):
        """The case run by node and natively, side by side; returns both."""
        results = {}

        def one(kind):
            cwd = os.path.join(self.work, name + "-" + kind)
            os.makedirs(cwd.replace(" ", "_"))
            cwd = cwd.replace(" ", "_")
            if datafile is not None:
                shutil.copyfile(datafile, os.path.join(cwd, "moxu_data.dat"))
            outs = {}
            for var, how in outputs.items():
                if how == "pipe":
                    outs[var] = how
                else:
                    path = os.path.join(cwd, how[1])
                    if how[0] == "file" and len(how) > 2:
                        with open(path, "wb") as f:
                            f.write(how[2])
                    outs[var] = (how[0], path)
            if kind == "node":
                command = [self.args.node, "--no-experimental-fetch", self.args.js]
            else:
                command = [self.args.native]
            results[kind] = run_capture(command, cwd, env, outs)

        threads = [threading.Thread(target=one, args=(k,)) for k in ("node", "native")]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        node, native = results["node"], results["native"]
        for key in sorted(native):
            check(node.get(key) == native[key], "%s: node's %s is the native one's" % (name, key))
        return node

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("MOXU_CAPTURE_")}
        return env


def group_full(r):
    pipes = {v: "pipe" for v in ("MOXU_CAPTURE_VIDEO", "MOXU_CAPTURE_AUDIO", "MOXU_CAPTURE_LOG")}
    node = r.both("full", r.base_env(), pipes, r.args.data)
    check(node["status"] == 0, "full: status 0")
    check(node["stdout"] == CLOSING, "full: the closing line, without a line end")
    check(node["MOXU_CAPTURE_VIDEO"][1] == FULL_FRAMES * FRAME_BYTES,
          "full: %d frames of video" % FULL_FRAMES)
    check(node["MOXU_CAPTURE_AUDIO"][1] == FULL_FRAMES * CHUNK_BYTES,
          "full: %d chunks of audio" % FULL_FRAMES)


# Escape at pass N presents N - 1 frames; outputs in each way the capture
# takes them (a named FIFO, a file appended to, /dev/fd/N).
SHORT_CASES = [
    # name,        escape at, nosound, video,             audio,                          log
    ("escape-1",   1,   False, "pipe",               "pipe",                         "pipe"),
    ("escape-120", 120, False, ("fifo", "video"),    ("file", "audio", b"before\n"), "pipe"),
    ("escape-700", 700, True,  "pipe",               ("fifo", "audio"),              ("file", "log", b"")),
]


def group_short(r):
    for name, at, nosound, video, audio, log in SHORT_CASES:
        env = r.base_env()
        env["MOXU_CAPTURE_ESCAPE_AT"] = str(at)
        if nosound:
            env["MOXU_CAPTURE_NOSOUND"] = "1"
        outputs = {"MOXU_CAPTURE_VIDEO": video, "MOXU_CAPTURE_AUDIO": audio,
                   "MOXU_CAPTURE_LOG": log}
        node = r.both(name, env, outputs, r.args.data)
        check(node["status"] == 0, "%s: status 0" % name)
        check(node["stdout"] == CLOSING, "%s: the closing line" % name)
        check(node["MOXU_CAPTURE_VIDEO"][1] == (at - 1) * FRAME_BYTES,
              "%s: %d frames of video" % (name, at - 1))
        prefix = len(audio[2]) if audio[0] == "file" else 0
        check(node["MOXU_CAPTURE_AUDIO"][1] == prefix + (at - 1) * CHUNK_BYTES,
              "%s: %d chunks of audio%s" % (name, at - 1, ", after what was there" if prefix else ""))


# Settings the capture refuses before it opens anything, or an output it
# cannot open: status 3 and its message.  The FIFO is never opened by the
# child, so its reader must be let go by the harness.
REFUSED_CASES = [
    # name,            variable,                  value
    ("escape-zero",    "MOXU_CAPTURE_ESCAPE_AT", "0"),
    ("escape-text",    "MOXU_CAPTURE_ESCAPE_AT", "12x"),
    ("audio-no-dir",   "MOXU_CAPTURE_AUDIO",     "{work}/no-such-folder/audio"),
]


def group_refused(r):
    for name, var, value in REFUSED_CASES:
        value = value.format(work=r.work)
        env = r.base_env()
        env[var] = value
        node = r.both(name, env, {"MOXU_CAPTURE_VIDEO": ("fifo", "video")}
                      if var != "MOXU_CAPTURE_AUDIO" else {"MOXU_CAPTURE_LOG": ("fifo", "log")},
                      r.args.data)
        check(node["status"] == 3, "%s: status 3" % name)
        check(value.encode() in node["stderr"] or var.encode() in node["stderr"],
              "%s: the message names it" % name)
        check(CLOSING not in node["stdout"], "%s: no closing line" % name)


# The demo's datafile recompressed by dat (the robustness fixtures of the
# desktop build): the library's LZSS unpacks each object, or the whole
# file, before the same frames and sounds.
PACKED_CASES = [
    # name,             file in the fixtures,  Escape at
    ("packed-objects", "real-c1.dat",         500),
    ("packed-file",    "real-c2.dat",         500),
]


def group_datafile(r):
    work = os.path.join(r.work, "datafiles")
    os.makedirs(work)
    wrong = os.path.join(work, "wrong.dat")
    subprocess.run(["cmake", "-DDAT=" + r.args.dat, "-DPASSWORD=" + r.args.password[::-1] + "x",
                    "-DLIST=" + r.args.objects, "-DDATADIR=" + os.path.dirname(r.args.objects),
                    "-DOUT=" + wrong, "-P", r.args.make_datafile],
                   check=True, stdout=subprocess.DEVNULL)
    cut = os.path.join(work, "cut.dat")
    with open(r.args.data, "rb") as f:
        data = f.read()
    with open(cut, "wb") as f:
        f.write(data[:len(data) // 2])
    for name, file, at in PACKED_CASES:
        env = r.base_env()
        env["MOXU_CAPTURE_ESCAPE_AT"] = str(at)
        outputs = {v: "pipe" for v in ("MOXU_CAPTURE_VIDEO", "MOXU_CAPTURE_AUDIO", "MOXU_CAPTURE_LOG")}
        node = r.both(name, env, outputs, os.path.join(r.args.fixtures, file))
        check(node["status"] == 0, "%s: status 0" % name)
        check(node["MOXU_CAPTURE_VIDEO"][1] == (at - 1) * FRAME_BYTES,
              "%s: %d frames of video" % (name, at - 1))

    # Files that once crashed, hung or leaked a build of the start-up: the
    # wasm must do exactly what the desktop does with each.
    for file in sorted(os.listdir(r.args.crashers)):
        if not file.endswith(".dat"):
            continue
        env = r.base_env()
        env["MOXU_CAPTURE_ESCAPE_AT"] = "30"
        outputs = {v: "pipe" for v in ("MOXU_CAPTURE_VIDEO", "MOXU_CAPTURE_AUDIO", "MOXU_CAPTURE_LOG")}
        node = r.both("crasher " + file, env, outputs, os.path.join(r.args.crashers, file))
        check(node["status"] in (0, 255), "crasher %s: it plays or fails cleanly (%d)"
              % (file, node["status"]))

    cases = [("missing", None), ("cut", cut), ("wrong-password", wrong)]
    for name, datafile in cases:
        outputs = {v: "pipe" for v in ("MOXU_CAPTURE_VIDEO", "MOXU_CAPTURE_AUDIO", "MOXU_CAPTURE_LOG")}
        node = r.both(name, r.base_env(), outputs, datafile)
        check(node["status"] == 255, "%s: status 255 (-1)" % name)
        check(ERROR_LINE in node["stderr"], "%s: \"Error loading moxu_data.dat\"" % name)
        check(CLOSING not in node["stdout"], "%s: no closing line" % name)
        check(node["MOXU_CAPTURE_VIDEO"][1] == 0, "%s: no frame" % name)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("group", choices=["full", "short", "refused", "datafile"])
    for opt in ("node", "js", "native", "data", "dat", "make-datafile", "objects", "password",
                "fixtures", "crashers"):
        p.add_argument("--" + opt, required=True)
    args = p.parse_args()
    for path in (args.js, args.native, args.data):
        if not os.path.exists(path):
            print("missing: %s (build the desktop and the web build first: make test)" % path)
            return 1
    # In the test's folder (the build tree), not /tmp: a run killed by its
    # timeout leaves nothing in /tmp.
    with tempfile.TemporaryDirectory(prefix="moxu-node-", dir=os.getcwd()) as work:
        r = Runner(args, work)
        {"full": group_full, "short": group_short, "refused": group_refused,
         "datafile": group_datafile}[args.group](r)
    return finish()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""make_facts.py --record MOXU-RECORD --moment moment.json --facts OUT.json
                --poster OUT.png --work DIR

What the page knows of the demo, taken from a run of the demo itself at
build time (moxu-record on the desktop's moxu-capture, headless, about two
seconds), never written by hand:

  OUT.json   the frames the demo shows, the first frame of each scene (the
             capture log's `scene N F` lines) with the recorder's name for
             it, and the rule of times (moment.json, which the recorder
             reads too): the page's timeline, its length and its #t= links;
  OUT.png    the poster of the page's preview card and invitation, 1200x630:
             frames of the capture at their own size (a whole factor, 1),
             cropped side by side on black (PANELS).

The work folder is made and removed here.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

POSTER = (1200, 630)
# The poster's frames: (scene, its step, the columns kept).  The dialogue
# with the clock, its thought bubble up, and the finale's grown hero under
# the verdict, each 600 of its 640 columns.
PANELS = [(2, 300, 20, 600), (12, 499, 0, 600)]


def run(argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        sys.exit("make_facts.py: %s failed (%d): %s" % (argv[0], r.returncode, r.stderr.strip()))


def main():
    p = argparse.ArgumentParser()
    for name in ("record", "moment", "facts", "poster", "work"):
        p.add_argument("--" + name, required=True)
    a = p.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    try:
        log, scenes = os.path.join(a.work, "log"), os.path.join(a.work, "scenes")
        run([a.record, "-q", "--log", log, "--scenes", scenes])
        starts, frames = {}, 0
        with open(log) as f:
            for line in f:
                words = line.split()
                if words[0] == "scene" and int(words[1]) not in starts:
                    starts[int(words[1])] = int(words[2])
                elif words[0] == "frame":
                    frames = int(words[1])
        labels = {}
        with open(scenes) as f:
            for line in f:
                index, _, label = line.rstrip("\n").split(" ", 2)
                labels[int(index)] = label
        if not frames or sorted(starts) != list(range(len(starts))):
            sys.exit("make_facts.py: the capture log has %d frames and scenes %s" % (frames, sorted(starts)))
        with open(a.moment) as f:
            moment = json.load(f)
        facts = {
            "frames": frames,
            "scenes": [{"frame": starts[n], "label": labels.get(n, "scene %d" % n)} for n in sorted(starts)],
            "moment": {"frames_a_second": moment["frames_a_second"], "forms": moment["forms"]},
        }
        with open(a.facts + ".tmp", "w") as f:
            json.dump(facts, f, separators=(",", ":"))
        os.replace(a.facts + ".tmp", a.facts)

        chosen = [starts[scene] + step for scene, step, _, _ in PANELS]
        pngs = os.path.join(a.work, "png")
        run([a.record, "-q", "--png", pngs, "--frames", ",".join(map(str, chosen))])
        argv = ["convert", "-size", "%dx%d" % POSTER, "xc:black"]
        x = 0
        for (_, _, left, width), frame in zip(PANELS, chosen):
            argv += ["(", os.path.join(pngs, "frame_%05d.png" % frame), "-crop",
                     "%dx480+%d+0" % (width, left), "+repage", ")",
                     "-geometry", "+%d+%d" % (x, (POSTER[1] - 480) // 2), "-composite"]
            x += width
        argv += ["-strip", "-define", "png:exclude-chunks=date,time", "PNG24:" + a.poster + ".tmp.png"]
        run(argv)
        os.replace(a.poster + ".tmp.png", a.poster)
    finally:
        shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()

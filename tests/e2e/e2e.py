#!/usr/bin/env python3
"""End-to-end cases of the real moxu binary in a real X server.

usage: e2e.py --moxu BIN --capture BIN --datafile DAT --source DIR
              --password PW --work DIR [--dat DAT_TOOL] CASE

Each case runs in a fresh directory (WORK/CASE, kept afterwards with the
screenshots and the demo's output for a look after a failure) against its own
Xvfb, which is always shut down at the end.  An `xmessage` stub stands first
on PATH: the library's message box would otherwise block until a user
clicks it, and the stub's log is how a case sees which message the demo
gave.  Every wait has a deadline; the demo and the server run in their own
process groups and are killed as groups.  The servers, the demo's run and
the picture checks are the harness's (tests/harness).

The demo's contract as seen from outside: status 0 and exactly the closing
line on stdout after Escape or the window's close button; status 255 (-1),
the datafile message and nothing on stdout when the datafile cannot be used;
status 255 and no output at all without a display.  Ctrl-C or SIGTERM while
it plays: the signal ends the process (no status, no closing line), the
display is as it was and takes the next run, and the terminal it ran from
keeps its settings.  What it shows is moxu-capture's frames, and the title
comes first (the capture's log says where the next scene starts).
"""
import difflib
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from harness import check, log, settings as case_settings          # noqa: E402
from harness.demo import (CLOSING_LINE, DATAFILE_MESSAGE, ENDS_WITHIN, Demo,  # noqa: E402
                          Terminal, data_real, make_datafile, write_xmessage_stub)
from harness.pictures import CaptureFrames, centred, first_picture, grab, save_png  # noqa: E402
from harness.pictures import wait_for_frame                       # noqa: E402
from harness.rounds import run_rounds, seeded                     # noqa: E402
from harness.xserver import (WINDOW_CLASS, find_window, kill_group, press,  # noqa: E402
                             send_wm_delete, server_state, start_xvfb, x_run)

DISPLAY_LOST_LINE = b"MOXU vs WORLD: the display went away"


class Case:
    """One case's run: its settings, the capture's frames to match the
    screen with, its folder, and the X server's state before the demo."""

    def __init__(self, settings, workdir):
        self.settings = settings
        self.frames = CaptureFrames(settings)
        self.workdir = workdir
        self.server_before = None


# ------------------------------------------------------------ the title

def title_shown(case, env, demo, name):
    """A screenshot of the title scene (a frame of the capture's from
    before the first card's: the hand-over frame shows both): what it
    showed (harness.pictures.Shown)."""
    first_picture(env, demo)
    shown = wait_for_frame(case.frames, env, demo, name, None, centred(1))
    card = case.frames.scene_start(1)
    check(min(shown.numbers) <= card, "%s: the screen shows frame %s, after the title (frames "
          "1..%d)" % (name, shown.numbers[0], card))
    return shown


def expect_title(case, env, demo, name):
    """Two screenshots a quarter second apart both show the title, on two
    frames in that order, no more frames apart than 60 Hz allows in the time
    between them: the title is what plays first and it never plays fast.
    (How close to 60 Hz it plays is the pacing benchmark's figure: a busy
    machine may make a run slower, never faster.)"""
    a = title_shown(case, env, demo, name + "-a")
    time.sleep(0.25)
    b = title_shown(case, env, demo, name + "-b")
    # The window shows a frame a little after its blit: one frame more.
    most = (b.taken_to - a.taken_from) * 60 + 1
    pairs = [(f1, f2) for f1 in a.numbers for f2 in b.numbers if 0 <= f2 - f1 <= most]
    check(pairs, "frames %s then %s are not in order at most %.1f frames apart"
          % (a.numbers[:3], b.numbers[:3], most))
    log("title frames", pairs[:3], "at most %.1f frames apart" % most)


# ---------------------------------------------------------------- datafiles

def other_password(settings):
    for candidate in ("other", "wrong"):
        if candidate != settings.password:
            return candidate


def data_none(settings, workdir):
    pass


def data_wrong_password(settings, workdir):
    make_datafile(settings, workdir, os.path.join(workdir, "moxu_data.dat"),
                  other_password(settings))


def data_few_objects(settings, workdir):
    # Loads fine, but holds only the first five of the sixteen objects.
    make_datafile(settings, workdir, os.path.join(workdir, "moxu_data.dat"),
                  settings.password, 5)


def data_cut(settings, workdir):
    with open(settings.datafile, "rb") as f:
        head = f.read(1000)
    with open(os.path.join(workdir, "moxu_data.dat"), "wb") as f:
        f.write(head)


def data_directory(settings, workdir):
    os.mkdir(os.path.join(workdir, "moxu_data.dat"))


# ------------------------------------------------------------------- checks

def play_then_escape(case, env, demo):
    find_window(env, demo)
    time.sleep(1.0)
    expect_title(case, env, demo, "title")
    check(demo.running(), "moxu ended by itself during the title")
    press(env, "Escape")
    return ENDS_WITHIN


def close_button(case, env, demo):
    window = find_window(env, demo)
    time.sleep(1.0)
    check(demo.running(), "moxu ended by itself")
    send_wm_delete(env["DISPLAY"], window)
    return ENDS_WITHIN


def other_keys_then_escape(case, env, demo):
    find_window(env, demo)
    first_picture(env, demo)
    time.sleep(0.5)
    for key in ("space", "Return", "a", "F1"):
        press(env, key)
    time.sleep(1.0)
    check(demo.running(), "moxu ended after keys other than Escape "
          "(status %s)" % demo.proc.returncode)
    # Still the demo's own frames, whichever it has reached by now.
    wait_for_frame(case.frames, env, demo, "after-keys", None, centred(1))
    press(env, "Escape")
    return ENDS_WITHIN


def nothing(case, env, demo):
    return ENDS_WITHIN


def killed_while_playing(signum, how):
    """The action of a signal case: the title on screen, then the signal;
    the process must end by it (not by an abort) within a few seconds, leave the server as it
    found it, and the next run on the same display must play and end on
    Escape.  The title is only looked for, not timed, so these cases need
    not run alone."""
    def action(case, env, demo):
        find_window(env, demo)
        time.sleep(1.0)
        title_shown(case, env, demo, "title")
        check(demo.running(), "moxu ended by itself during the title")
        t0 = time.monotonic()
        how(demo, signum)
        status = demo.wait_status(ENDS_WITHIN)
        log("ended %.2f s after %s: %s" % (time.monotonic() - t0, signal.Signals(signum).name,
            "signal %d" % os.WTERMSIG(status) if os.WIFSIGNALED(status)
            else "status %d" % os.WEXITSTATUS(status)))
        check(not os.WCOREDUMP(status), "moxu dumped core")
        # The demo takes the signal at the top of a frame and shuts down in
        # order; the library's own handler, which aborts when the signal
        # lands inside one of its X calls, must never be the one to run.
        err = demo.stderr().decode(errors="replace")
        check("Shutting down Allegro" not in err,
              "the library's signal handler ran: stderr %r" % err[-300:])
        if demo.terminal is not None:
            before, after = demo.terminal.before, demo.terminal.settings()
            check(after == before, "terminal settings changed: %s before the run, %s after"
                  % (before, after))

        # The window goes once the server has seen the connection close.
        deadline = time.monotonic() + ENDS_WITHIN
        while True:
            rc, out = x_run(env, ["xdotool", "search", "--class", WINDOW_CLASS])
            if not (rc == 0 and out.split()):
                break
            check(time.monotonic() < deadline, "the demo's window outlived it: %r" % out)
            time.sleep(0.1)
        info, controls = server_state(env)
        check(controls == case.server_before[1], "keyboard controls changed: %r, before %r"
              % (controls, case.server_before[1]))
        diff = list(difflib.unified_diff(case.server_before[0].splitlines(), info.splitlines(),
                                         "before", "after", lineterm="", n=0))
        check(not diff, "xdpyinfo differs:\n" + "\n".join(diff[:30]))
        w, h, _, xwd = grab(env)
        save_png(xwd, os.path.join(case.workdir, "after-signal.png"))
        check((w, h) == (640, 480), "screenshot after the signal is %dx%d" % (w, h))

        # The display takes the next run as it took the first.
        again = os.path.join(case.workdir, "again")
        os.mkdir(again)
        data_real(case.settings, again)
        second = Demo(case.settings, again, env)
        try:
            find_window(env, second)
            time.sleep(1.0)
            title_shown(case, env, second, "again-title")
            check(second.running(), "second run ended by itself during the title")
            press(env, "Escape")
            status = second.wait(ENDS_WITHIN)
        finally:
            second.kill()
        out = second.stdout()
        log("second run: status", status, "stdout", repr(out))
        check(status == 0, "second run: status %d, expected 0" % status)
        check(out == CLOSING_LINE, "second run: stdout %r" % out)
        return 0
    return action


def ignored_signals_then_escape(case, env, demo):
    """Started with every signal the library would catch ignored (a shell's
    background job ignores SIGINT and SIGQUIT): they must stay ignored, so
    the demo plays on and Escape still ends it cleanly."""
    find_window(env, demo)
    first_picture(env, demo)
    time.sleep(1.0)
    for signum in IGNORED:
        os.killpg(demo.proc.pid, signum)
    time.sleep(1.0)
    check(demo.running(), "moxu ended on a signal it was started ignoring "
          "(status %s)" % demo.proc.returncode)
    title_shown(case, env, demo, "still-playing")
    press(env, "Escape")
    return ENDS_WITHIN


def by_ctrl_c(demo, signum):
    demo.terminal.ctrl_c()


def by_ctrl_backslash(demo, signum):
    demo.terminal.ctrl_backslash()


def by_kill(demo, signum):
    os.killpg(demo.proc.pid, signum)


# -------------------------------------------------------------------- cases

# name: (datafile set-up, with an X server, what to do while it runs,
#        expected status (-N: ended by signal N), expected stdout,
#        expected message or None)
CASES = {
    "title_escape":     (data_real, True, play_then_escape, 0, CLOSING_LINE, None),
    "close_button":     (data_real, True, close_button, 0, CLOSING_LINE, None),
    "other_keys":       (data_real, True, other_keys_then_escape, 0, CLOSING_LINE, None),
    "no_datafile":      (data_none, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "wrong_password":   (data_wrong_password, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "few_objects":      (data_few_objects, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "cut_datafile":     (data_cut, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "datafile_is_dir":  (data_directory, True, nothing, 255, b"", DATAFILE_MESSAGE),
    "no_display":       (data_real, False, nothing, 255, b"", None),
    "ctrl_c":           (data_real, True, killed_while_playing(signal.SIGINT, by_ctrl_c),
                         -signal.SIGINT, b"", None),
    "sigterm":          (data_real, True, killed_while_playing(signal.SIGTERM, by_kill),
                         -signal.SIGTERM, b"", None),
    "ignored_signals":  (data_real, True, ignored_signals_then_escape, 0, CLOSING_LINE, None),
    "ctrl_backslash":   (data_real, True, killed_while_playing(signal.SIGQUIT, by_ctrl_backslash),
                         -signal.SIGQUIT, b"", None),
    # From a folder without the datafile: the installed launcher finds its own.
    "from_elsewhere":   (data_none, True, play_then_escape, 0, CLOSING_LINE, None),
}
# The other signals the library would catch, sent by kill.
for _sig in (signal.SIGABRT, signal.SIGFPE, signal.SIGILL, signal.SIGSEGV):
    CASES[_sig.name.lower()] = (data_real, True, killed_while_playing(_sig, by_kill),
                                -_sig, b"", None)

# Cases whose demo runs from a terminal.
ON_TERMINAL = {"ctrl_c", "ctrl_backslash"}
# Signals the demo of the "ignored_signals" case is started ignoring: every
# one the library would catch.
IGNORED = (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGABRT, signal.SIGFPE,
           signal.SIGILL, signal.SIGSEGV)


# The graphics drivers the rounds of a case run on, in turn: autodetection
# (the SDL backend under Xvfb) and the library's own X11 fullscreen driver,
# chosen in an allegro.cfg the library finds through $ALLEGRO.
ROUND_DRIVERS = [None, "XWFS"]


def round_env(workdir, display, driver):
    env = dict(os.environ, DISPLAY=display)
    env.pop("ALLEGRO", None)
    if driver:
        with open(os.path.join(workdir, "allegro.cfg"), "w") as f:
            f.write("[graphics]\ngfx_card = %s\n" % driver)
        env["ALLEGRO"] = workdir
    return env


def own_rounds(settings, rounds, workers, one_round):
    """one_round(settings, workdir, driver, *args) for each args of `rounds`,
    `workers` at a time, each in a folder of its own under WORK/CASE holding
    the real datafile, on the drivers of ROUND_DRIVERS in turn."""
    top = settings.case_dir()
    jobs = [(i, args) for i, args in enumerate(rounds)]

    def one(_, i, args):
        workdir = os.path.join(top, "round-%02d" % i)
        os.makedirs(workdir)
        data_real(settings, workdir)
        return one_round(settings, workdir, ROUND_DRIVERS[i % len(ROUND_DRIVERS)], *args)
    return run_rounds(jobs, workers, one)


def tap_round(settings, workdir, driver, delay):
    """A demo on a server of its own, and Escape tapped `delay` s after its
    first picture shows, as xdotool taps it: down and up at once, both
    between two frames, so only a latched press is seen.  It must end with
    status 0 and the closing line.  (Before its first picture the demo's
    window is not yet shown, and no program sees a key sent to it.)"""
    xvfb, display = start_xvfb()
    env = round_env(workdir, display, driver)
    demo = None
    try:
        demo = Demo(settings, workdir, env)
        find_window(env, demo)
        waited = first_picture(env, demo)
        time.sleep(delay)
        check(demo.running(), "moxu ended by itself before the tap")
        press(env, "Escape")
        status = demo.wait(ENDS_WITHIN)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
    log("tap %.2f s after the first picture, %.2f s after the window (%s): status %d, "
        "stdout %r" % (delay, waited, driver or "autodetected", status, demo.stdout()))
    check(status == 0, "a tap %.2f s in: status %d" % (delay, status))
    check(demo.stdout() == CLOSING_LINE, "a tap %.2f s in: stdout %r" % (delay, demo.stdout()))


# Seconds after the window shows when the taps come: over the title's
# swing, its texts, and the first caption card.
TAP_MOMENTS = [(0.1, 0.6), (1.0, 2.0), (2.5, 4.0), (4.0, 6.0), (6.3, 7.2), (8.0, 10.0)]


def escape_taps(settings):
    rng = seeded(settings.case)
    own_rounds(settings, [(rng.uniform(*m),) for m in TAP_MOMENTS for _ in ROUND_DRIVERS],
               4, tap_round)


LOST_ROUNDS = 50


def lost_display_round(settings, workdir, driver, delay, signum):
    """One demo whose X server is killed `delay` s after it starts: it must
    end by itself, at once, with status 1 and the one line on stderr (or,
    when the server went before the demo reached it, as with no display:
    status 255 and nothing of its own).  What the timeout catches is a hang."""
    xvfb, display = start_xvfb()
    demo = None
    try:
        env = round_env(workdir, display, driver)
        demo = Demo(settings, workdir, env, cores=True)
        time.sleep(delay)
        os.killpg(xvfb.pid, signum)
        status = demo.wait_status(ENDS_WITHIN)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
    what = "server killed by %s %.2f s in (%s)" % (signal.Signals(signum).name, delay,
                                                  driver or "autodetected")
    check(not os.WCOREDUMP(status), what + ": moxu dumped core")
    check(os.WIFEXITED(status), what + ": moxu died of signal %d" % os.WTERMSIG(status))
    code = os.WEXITSTATUS(status)
    # alsa-lib's own complaints about a machine without a sound card are not the demo's.
    err = [l for l in demo.stderr_lines() if not l.startswith(b"ALSA lib ")]
    check(demo.stdout() == b"", what + ": stdout %r" % demo.stdout())
    if code == 1:
        check(err == [DISPLAY_LOST_LINE], what + ": status 1, stderr %r" % err)
    else:
        check(code == 255 and err == [], what + ": status %d, stderr %r" % (code, err))
    return code


def display_lost(settings):
    """LOST_ROUNDS demos, each with its own X server killed at a random
    moment of its start-up or its first seconds, by SIGKILL (a crash) or
    SIGTERM (a shutdown)."""
    rng = seeded(settings.case)
    codes = own_rounds(settings,
                       [(rng.uniform(0.0, 2.5), rng.choice((signal.SIGKILL, signal.SIGTERM)))
                        for _ in range(LOST_ROUNDS)], 5, lost_display_round)
    log("%d rounds: %d lost the display mid-run, %d before reaching it"
        % (len(codes), codes.count(1), codes.count(255)))
    check(codes.count(1) >= len(codes) // 2, "too few rounds lost the display mid-run")


# Cases that run demos of their own, with servers of their own.
OWN_RUNS = {"display_lost": display_lost, "escape_taps": escape_taps}


def run_case(settings):
    if settings.case in OWN_RUNS:
        shutil.rmtree(settings.case_dir(), ignore_errors=True)
        OWN_RUNS[settings.case](settings)
        return
    setup, with_x, action, want_status, want_stdout, want_message = CASES[settings.case]
    workdir = settings.case_dir()
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    case = Case(settings, workdir)
    setup(settings, workdir)
    bindir, message_log = write_xmessage_stub(workdir)

    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env["PATH"] = bindir + os.pathsep + env.get("PATH", "")
    # The capture's references before the demo starts: made while it plays
    # (seconds under a sanitizer) they would hold up the checks, and the
    # title would be over before its first shot.
    if action is not nothing:
        case.frames.scene_start(1)
        case.frames.upto(600)
    xvfb = demo = terminal = None
    try:
        if with_x:
            xvfb, env["DISPLAY"] = start_xvfb()
            log("Xvfb on", env["DISPLAY"])
            case.server_before = server_state(env)
        if settings.case in ON_TERMINAL:
            terminal = Terminal()
        ignored = ()
        if settings.case == "ignored_signals":
            ignored = IGNORED
            # A sanitizer's runtime takes SIGSEGV and SIGFPE over at start,
            # ignored or not: leave them as the case sets them.
            env["ASAN_OPTIONS"] = ":".join(filter(None, [
                env.get("ASAN_OPTIONS"), "handle_segv=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"]))
        # A case that expects death by a signal must tell a crash from it.
        demo = Demo(settings, workdir, env, terminal, cores=want_status < 0, ignored=ignored)
        timeout = action(case, env, demo)
        status = demo.wait(timeout)
    finally:
        if demo is not None:
            demo.kill()
        kill_group(xvfb)
        if terminal is not None:
            terminal.close()

    out = demo.stdout()
    err = demo.stderr()
    messages = open(message_log).read() if os.path.exists(message_log) else ""
    log("status", status, "stdout", repr(out), "messages", repr(messages))
    check(status >= 0 or want_status < 0, "moxu died of signal %d" % -status)
    check(status == want_status, "status %d, expected %d" % (status, want_status))
    check(out == want_stdout, "stdout %r, expected %r" % (out, want_stdout))
    if not with_x:
        check(err == b"", "stderr %r, expected nothing" % err)
    if want_message is None:
        check(messages == "", "unexpected message box: %r" % messages)
    else:
        shown = messages.split("---\n")[:-1]
        check(len(shown) == 1, "expected one message box, got %r" % messages)
        check(want_message in shown[0], "message %r lacks %r" % (shown[0], want_message))


if __name__ == "__main__":
    sys.exit(case_settings.main(list(CASES) + list(OWN_RUNS), run_case))

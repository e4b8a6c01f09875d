"""pulse.py - a PulseAudio server of a test's own."""
import os
import signal
import subprocess

from . import HANG, check, wait_for
from .xserver import die_with, kill_group


class Pulse:
    """A PulseAudio daemon of the test's own: a null sink, anonymous access
    on a socket in `work`.  vars is what a client needs to reach it."""

    def __init__(self, work, sink="moxu"):
        self.runtime = os.path.join(work, "pulse")
        os.makedirs(self.runtime, mode=0o700)
        self.socket = os.path.join(self.runtime, "native")
        self.vars = {"PULSE_SERVER": "unix:" + self.socket, "PULSE_RUNTIME_PATH": self.runtime,
                     "PULSE_STATE_PATH": self.runtime}
        env = dict(os.environ, HOME=work, XDG_RUNTIME_DIR=self.runtime, **self.vars)
        # SIGKILL when the harness dies, which a stopped daemon takes too
        # (SIGTERM would wait for a SIGCONT).
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes",
             "--use-pid-file=no", "--system=no", "--log-target=stderr",
             "-L", "module-null-sink sink_name=%s" % sink,
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=die_with(signal.SIGKILL))
        self.env = env
        try:
            wait_for("PulseAudio", lambda: self.pactl(["info"]) is not None)
        except BaseException:
            self.stop()
            raise

    def pactl(self, argv):
        """pactl's output, or None when it fails.  Only while it runs."""
        check(self.proc.poll() is None, "pulseaudio exited")
        r = subprocess.run(["pactl"] + argv, env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=HANG)
        return r.stdout if r.returncode == 0 else None

    def streams(self):
        out = self.pactl(["list", "short", "sink-inputs"])
        return out.split(b"\n") if out and out.strip() else []

    def freeze(self):
        os.kill(self.proc.pid, signal.SIGSTOP)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGCONT)
        kill_group(self.proc)

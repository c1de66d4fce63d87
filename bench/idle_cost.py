#!/usr/bin/env python3
"""What the player and its render component cost playing and paused, through
a sound server.

    idle_cost.py BUILD_DIR [--seconds S] [--cpu N]

Starts a private PulseAudio daemon (its own folders and socket, a null sink
as its default sink, which consumes in real time), plays the player's demo
through ALSA's "pulse" PCM on a pseudo-terminal, and reads /proc for every
thread of the player over S seconds playing, then, after a space key, over S
seconds paused. Prints key=value pairs per group of threads and state:
cpu_ms_s (CPU milliseconds per second, from schedstat) and wakes_s (context
switches per second, voluntary and not):

  player_*     the whole process
  component_*  the render component's threads (omx-command, pcmout-play)
  clock_*      the host clock's thread (omx-clock)
  pulse_*      the sound server client's thread (inside ALSA's pulse PCM)

The daemon is stopped by its process id at the end, whatever happened.
"""
import argparse
import os
import pty
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

GROUPS = {
    "component": ("omx-command", "pcmout-play"),
    "clock": ("omx-clock",),
    "pulse": ("threaded-ml",),
}


def threads(pid):
    """{tid: (name, cpu ns, context switches)} of a live process."""
    out = {}
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open("%s/%s/comm" % (base, tid)) as f:
                name = f.read().strip()
            with open("%s/%s/schedstat" % (base, tid)) as f:
                cpu_ns = int(f.read().split()[0])
            switches = 0
            with open("%s/%s/status" % (base, tid)) as f:
                for line in f:
                    if "ctxt_switches:" in line:  # voluntary and not
                        switches += int(line.split()[-1])
        except (OSError, ValueError, IndexError):
            continue  # the thread ended meanwhile
        out[int(tid)] = (name, cpu_ns, switches)
    return out


def window(pid, seconds):
    """CPU ms per second and switches per second over `seconds`, per group;
    a thread that started or ended inside the window counts from/to then."""
    a = threads(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    b = threads(pid)
    span = time.monotonic() - t0
    res = {}
    for tid, (name, cpu, sw) in b.items():
        cpu0, sw0 = (a[tid][1], a[tid][2]) if tid in a else (0, 0)
        groups = ["player"] + [g for g, names in GROUPS.items() if name in names]
        for g in groups:
            c, s = res.get(g, (0.0, 0.0))
            res[g] = (c + (cpu - cpu0) / 1e6 / span, s + (sw - sw0) / span)
    return res


def start_daemon(tmp, sink="load-module module-null-sink sink_name=null", sink_name="null",
                 cpus=None):
    """A private PulseAudio daemon in tmp (its folders, socket and cookie)
    whose default sink is the one the module line `sink` makes; pinned to
    `cpus` (taskset's list) if given. Returns (daemon, client environment)."""
    sock = os.path.join(tmp, "native")
    for sub in ("home", "runtime", "state"):
        os.mkdir(os.path.join(tmp, sub))
    with open(os.path.join(tmp, "client.conf"), "w") as f:
        f.write("autospawn = no\ncookie-file = %s/cookie\n" % tmp)
    with open(os.path.join(tmp, "daemon.pa"), "w") as f:
        f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n"
                "%s\nset-default-sink %s\n" % (sock, sink, sink_name))
    denv = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp + "/home",
            "XDG_RUNTIME_DIR": tmp + "/runtime", "PULSE_RUNTIME_PATH": tmp + "/runtime",
            "PULSE_STATE_PATH": tmp + "/state", "PULSE_CLIENTCONFIG": tmp + "/client.conf",
            "LANG": "C"}
    pin = ["taskset", "-c", cpus] if cpus else []
    daemon = subprocess.Popen(
        pin + ["pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1",
               "--disallow-exit", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
               "--log-target=file:" + tmp + "/daemon.log", "-F", tmp + "/daemon.pa"],
        env=denv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = {"PULSE_SERVER": "unix:" + sock, "PULSE_CLIENTCONFIG": tmp + "/client.conf",
              "PULSE_RUNTIME_PATH": tmp + "/runtime"}
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and daemon.poll() is None:
        p = subprocess.run(["pactl", "--server=unix:" + sock, "info"], env=denv,
                           capture_output=True, text=True)
        if "Default Sink: " + sink_name in p.stdout:
            return daemon, client
        time.sleep(0.05)  # polls the daemon's readiness
    stop_daemon(daemon)
    raise RuntimeError("the sound server did not start")


def stop_daemon(daemon):
    """SIGTERM, then SIGKILL if it has not ended within 5 s."""
    if daemon and daemon.poll() is None:
        daemon.terminate()
        try:
            daemon.wait(timeout=5)
        except subprocess.TimeoutExpired:
            daemon.kill()
            daemon.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=5.0)
    ap.add_argument("--cpu", type=int, default=-1, help="CPU to pin the player to; -1 for any")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    for tool in ("pulseaudio", "pactl"):
        if not shutil.which(tool):
            print("skipped=1 (no %s)" % tool)
            return 0
    tmp = tempfile.mkdtemp(prefix="pmidle")
    daemon = None
    player = None
    try:
        daemon, client = start_daemon(tmp)
        env = dict(os.environ, **client, TERM="xterm", PM_LOG_LEVEL="3",
                   ALSA_CONFIG_PATH=os.path.join(build, "testcard", "testcard.conf"))
        cmd = [os.path.join(build, "player", "pmplay"), "--demo=%d" % int(4 * args.seconds + 10),
               "-d", "pulse"]
        if args.cpu >= 0:
            cmd = ["taskset", "-c", str(args.cpu)] + cmd
        master, slave = pty.openpty()
        player = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, env=env,
                                  start_new_session=True)
        os.close(slave)
        screen = bytearray()

        def drain():
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    return
                if not data:
                    return
                screen.extend(data)

        reader = threading.Thread(target=drain, daemon=True)
        reader.start()
        deadline = time.monotonic() + 20
        while b"0:00:01" not in screen and time.monotonic() < deadline and player.poll() is None:
            time.sleep(0.05)  # until the progress line shows it playing
        if b"0:00:01" not in screen:
            raise RuntimeError("the player did not start playing: %r" % bytes(screen[-400:]))
        playing = window(player.pid, args.seconds)
        os.write(master, b" ")
        deadline = time.monotonic() + 10
        while b"paused" not in screen and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # what was already in flight settles
        paused = window(player.pid, args.seconds)
        os.write(master, b"q")
        player.wait(timeout=20)
        for state, res in (("play", playing), ("pause", paused)):
            for g in ["player"] + list(GROUPS):
                c, s = res.get(g, (0.0, 0.0))
                print("%s_%s_cpu_ms_s=%.3f %s_%s_wakes_s=%.1f" % (g, state, c, g, state, s))
        return 0
    finally:
        if player and player.poll() is None:
            os.killpg(player.pid, signal.SIGKILL)
            player.wait()
        stop_daemon(daemon)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

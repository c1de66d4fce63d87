#!/usr/bin/env python3
"""What the whole player costs through a sound server, beside aplay and
GStreamer playing the same audio.

    player_cost.py BUILD_DIR [--seconds S] [--rounds N] [--cpu C] [--only NAMES]

Makes S seconds (60 by default) of 48 kHz 16-bit stereo as WAV and as FLAC,
starts a private PulseAudio daemon with a null sink (which consumes in real
time; idle_cost.py's), and plays each file through ALSA's "pulse" PCM with:

  pmplay_wav, pmplay_flac  pmplay FILE -d pulse, on a pseudo-terminal
  aplay_wav                aplay -D pulse FILE
  gst_wav, gst_flac        gst-launch-1.0 filesrc ! decodebin ! audioconvert !
                           audioresample ! alsasink device=pulse
  decode_flac              ffmpeg -i FILE -f null - (the decoder alone, not
                           paced: what decoding the FLAC costs, whoever does it)

Each player and the daemon run pinned to CPU C, as on the board's one core.
For each run: CPU ms per audio second and context switches per second of the
whole process (from wait4), of each of its threads by name (from
/proc/PID/task, sampled as it runs), and the daemon's own CPU while it served
it. N rounds, each running every player once in turn; medians are printed as
key=value lines (a thread's name with every other character than a letter,
digit or underscore made "_": pmplay_wav_thread_pm_feeder_cpu_ms_s). The daemon is stopped by its process id at the end.
"""
import argparse
import os
import pty
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idle_cost  # noqa: E402  (its daemon and /proc readers)


def run_measured(cmd, env, cpu, daemon_pid, tty):
    """Runs cmd pinned to cpu; returns (cpu_s, switches, wall_s, threads, server_cpu_s)
    with threads {name: (cpu_s, switches)} summed over threads of one name."""
    if cpu >= 0:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    server0 = sum(c for _, c, _ in idle_cost.threads(daemon_pid).values())
    if tty:
        master, slave = pty.openpty()
        proc = subprocess.Popen(cmd, stdin=slave, stdout=slave, stderr=slave, env=env,
                                start_new_session=True)
        os.close(slave)

        def drain():
            while True:
                try:
                    if not os.read(master, 4096):
                        return
                except OSError:
                    return

        threading.Thread(target=drain, daemon=True).start()
    else:
        master = None
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=env)
    t0 = time.monotonic()
    seen = {}
    # Sampled until it ends: a thread's last figures are those of the last
    # look (a quarter of a second at most before it ended).
    while True:
        try:
            pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
        except ChildProcessError:
            break
        if pid:
            break
        try:
            seen.update(idle_cost.threads(proc.pid))
        except OSError:
            pass
        time.sleep(0.25)
    wall = time.monotonic() - t0
    proc.returncode = os.waitstatus_to_exitcode(status)
    if master is not None:
        os.close(master)
    server = sum(c for _, c, _ in idle_cost.threads(daemon_pid).values()) - server0
    by_name = {}
    for name, cpu_ns, sw in seen.values():
        c, s = by_name.get(name, (0.0, 0))
        by_name[name] = (c + cpu_ns / 1e9, s + sw)
    if proc.returncode != 0:
        raise RuntimeError("%s exited %d" % (" ".join(cmd), proc.returncode))
    return (ru.ru_utime + ru.ru_stime, ru.ru_nvcsw + ru.ru_nivcsw, wall, by_name, server / 1e9)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cpu", type=int, default=-1, help="CPU to pin to; -1 for any")
    ap.add_argument("--only", default="", help="comma-separated players to run")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    for tool in ("pulseaudio", "pactl", "aplay", "gst-launch-1.0", "ffmpeg"):
        if not shutil.which(tool):
            print("skipped=1 (no %s)" % tool)
            return 0
    tmp = tempfile.mkdtemp(prefix="pmcost")
    daemon = None
    try:
        wav = os.path.join(tmp, "a.wav")
        flac = os.path.join(tmp, "a.flac")
        # Two tones and a little noise, so that FLAC has something to code.
        src = ("aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)+0.01*(random(0)-0.5)|"
               "0.3*sin(2*PI*550*t)+0.01*(random(1)-0.5):s=48000:d=%g" % a.seconds)
        for out, codec in ((wav, "pcm_s16le"), (flac, "flac")):
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", src,
                            "-c:a", codec, "-sample_fmt", "s16", out], check=True)
        daemon, client = idle_cost.start_daemon(tmp, cpus=str(a.cpu) if a.cpu >= 0 else None)
        env = dict(os.environ, **client, TERM="xterm")
        gst = ["gst-launch-1.0", "-q", "filesrc", "location=%s", "!", "decodebin", "!",
               "audioconvert", "!", "audioresample", "!", "alsasink", "device=pulse"]
        players = {
            "pmplay_wav": ([os.path.join(build, "player", "pmplay"), wav, "-d", "pulse",
                            "--no-subtitles"], True),
            "pmplay_flac": ([os.path.join(build, "player", "pmplay"), flac, "-d", "pulse",
                             "--no-subtitles"], True),
            "aplay_wav": (["aplay", "-q", "-D", "pulse", wav], True),
            "gst_wav": ([w % wav if "%s" in w else w for w in gst], False),
            "gst_flac": ([w % flac if "%s" in w else w for w in gst], False),
            "decode_flac": (["ffmpeg", "-v", "error", "-threads", "1", "-i", flac, "-f", "null",
                             "-"], False),
        }
        if a.only:
            players = {k: v for k, v in players.items() if k in a.only.split(",")}
        # GStreamer's registry is made on its first run; not counted.
        subprocess.run(["gst-launch-1.0", "-q", "fakesrc", "num-buffers=1", "!", "fakesink"],
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        results = {k: [] for k in players}
        for _ in range(a.rounds):
            for name, (cmd, tty) in players.items():
                results[name].append(run_measured(cmd, env, a.cpu, daemon.pid, tty))
        for name, runs in results.items():
            per_s = a.seconds
            print("%s_cpu_ms_s=%.3f" % (name, statistics.median(r[0] for r in runs) * 1e3 / per_s))
            print("%s_switches_s=%.1f" % (name, statistics.median(r[1] for r in runs) / per_s))
            print("%s_wall_s=%.2f" % (name, statistics.median(r[2] for r in runs)))
            print("%s_server_cpu_ms_s=%.3f"
                  % (name, statistics.median(r[4] for r in runs) * 1e3 / per_s))
            names = sorted({t for r in runs for t in r[3]})
            for t in names:
                cpu = statistics.median(r[3].get(t, (0.0, 0))[0] for r in runs)
                sw = statistics.median(r[3].get(t, (0.0, 0))[1] for r in runs)
                key = "%s_thread_%s" % (name, re.sub(r"\W", "_", t))
                print("%s_cpu_ms_s=%.3f %s_switches_s=%.1f"
                      % (key, cpu * 1e3 / per_s, key, sw / per_s))
        return 0
    finally:
        idle_cost.stop_daemon(daemon)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

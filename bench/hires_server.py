#!/usr/bin/env python3
"""Audio lost playing a hi-res file through a sound server on a busy machine.

    hires_server.py BUILD_DIR [--runs N] [--seconds S] [--cpus 0,1] [--pmplay PATH]

Makes a steady tone of S seconds at 192 kHz, 24 bits (FLAC), starts a
private PulseAudio daemon (its own folders and socket) whose default sink is
a pipe sink at 48 kHz S16 stereo, read here at real-time pace, and plays the
file N times with `pmplay -d pulse`. The player and the daemon are pinned to
CPUS, and a busy loop runs on each of those CPUs meanwhile (both cores of a
two-core machine busy); the reader is left free so that it measures.

For each run: the device errors and the cost the player's summary gives,
and the audio lost as heard: S * 48000 frames less the frames at the tone's
level that came out of the sink, in ms. Prints a line per run and the
totals. Every process it starts is stopped by its process id.
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import idle_cost  # noqa: E402  (its daemon)

RATE = 48000
FRAME = 4  # S16 stereo
F_SETPIPE_SZ = 1031


class Reader(threading.Thread):
    """Reads the FIFO at real-time pace and counts frames at the tone's level."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.stop = False
        self.lock = threading.Lock()
        self.at_level = 0
        self.partial = b""

    def take(self):
        with self.lock:
            n, self.at_level = self.at_level, 0
            return n

    def run(self):
        nxt = -1.0
        while not self.stop:
            r, _, _ = select.select([self.fd], [], [], 0.02)
            if not r:
                continue
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                continue
            now = time.monotonic()
            buf = self.partial + data
            whole = len(buf) // FRAME * FRAME
            self.partial = buf[whole:]
            count = 0
            for left, right in struct.iter_unpack("<hh", buf[:whole]):
                count += left > 4096 and right > 4096
            with self.lock:
                self.at_level += count
            if nxt < 0 or now > nxt + 0.05:
                nxt = now
            nxt += len(data) / (FRAME * RATE)
            delay = nxt - time.monotonic()
            if delay > 0:
                time.sleep(delay)


def start_daemon(tmp, cpus):
    """The daemon with a pipe sink into a FIFO opened here (read-write, so
    never at its end); returns (daemon, client environment, FIFO)."""
    fifo = os.path.join(tmp, "fifo")
    os.mkfifo(fifo)
    fd = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    fcntl.fcntl(fd, F_SETPIPE_SZ, 16384)
    daemon, client = idle_cost.start_daemon(
        tmp, "load-module module-pipe-sink sink_name=pipe file=%s format=s16le rate=48000 "
        "channels=2" % fifo, "pipe", cpus)
    return daemon, client, fd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--cpus", default="0,1")
    ap.add_argument("--pmplay")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    pmplay = a.pmplay or os.path.join(build, "player", "pmplay")
    for tool in ("pulseaudio", "pactl", "ffmpeg", "taskset"):
        if not shutil.which(tool):
            print("skipped=1 (no %s)" % tool)
            return 0
    tmp = tempfile.mkdtemp(prefix="pmhires")
    daemon = None
    burners = []
    reader = None
    try:
        tone = os.path.join(tmp, "tone.flac")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc=0.25:s=192000:d=%g" % a.seconds, "-ac", "2", "-c:a", "flac",
                        "-sample_fmt", "s32", "-bits_per_raw_sample", "24", tone], check=True)
        daemon, client, fd = start_daemon(tmp, a.cpus)
        reader = Reader(fd)
        reader.start()
        for cpu in a.cpus.split(","):
            burners.append(subprocess.Popen(["taskset", "-c", cpu, "sh", "-c", "while :; do :; done"]))
        env = dict(os.environ, **client)
        summary = re.compile(r"(\d+) device errors (?:not )?recovered(?:, costing (\d+) ms)?")
        total_heard_lost = 0.0
        for run in range(a.runs):
            reader.take()
            p = subprocess.run(["taskset", "-c", a.cpus, pmplay, tone, "-d", "pulse",
                                "--no-subtitles"], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=a.seconds * 4 + 30)
            time.sleep(1.0)  # the sink's last output reaches the reader
            heard = reader.take()
            m = summary.search(p.stdout)
            errors = int(m.group(1)) if m else -1
            cost = int(m.group(2)) if m and m.group(2) else 0
            lost_ms = (a.seconds * RATE - heard) * 1000.0 / RATE
            total_heard_lost += max(lost_ms, 0.0)
            print("run %2d: exit %d, %d device errors, summary says %d ms lost, heard %.1f ms short"
                  % (run + 1, p.returncode, errors, cost, lost_ms), flush=True)
        print("total: %.1f ms short over %d runs of %g s" % (total_heard_lost, a.runs, a.seconds))
    finally:
        for b in burners:
            b.kill()
            b.wait()
        if reader:
            reader.stop = True
        idle_cost.stop_daemon(daemon)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

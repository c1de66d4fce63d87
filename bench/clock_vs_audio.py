#!/usr/bin/env python3
"""How far the player's clock stands from the audio being heard, over a long
file, on the virtual test card (real time).

    clock_vs_audio.py BUILD_DIR FILE [--pmplay PATH]

Plays FILE on the test card ("card", which records when each frame was
heard) without a terminal. The player then prints its clock's media time
every 10 s of media ("at H:MM:SS.mmm / ..."); each line is stamped with
CLOCK_MONOTONIC as it arrives and set against the media time of the frame
the card was playing at that moment. Prints one line per sample (media
time, clock - heard in ms) and at the end the first, last and largest
differences. The card plays at the file's own rate, so nothing is converted.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

AT = re.compile(r"^at (\d+):(\d\d):(\d\d)\.(\d\d\d) ")


def seconds(h, m, s, ms):
    return int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000.0


def load_segments(log_path):
    """[(first record frame, monotonic ns it was heard, rate)] of each start."""
    rate, starts = 0, []
    with open(log_path) as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
            if words[0] == "hw":
                rate = int(fields["rate"])
            elif words[0] == "start":
                starts.append((int(fields["rec"]), int(fields["ns"])))
    return rate, starts


def frame_heard_at(rate, starts, ns):
    """The record frame being heard at monotonic time ns (fractional)."""
    best = None
    for rec, start_ns in starts:
        if start_ns <= ns:
            best = (rec, start_ns)
    if best is None:
        return None
    return best[0] + (ns - best[1]) * 1e-9 * rate


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("file")
    ap.add_argument("--pmplay", help="the player to run (default: BUILD/player/pmplay)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    pmplay = a.pmplay or os.path.join(build, "player", "pmplay")
    media = os.path.abspath(a.file)
    env = dict(os.environ, ALSA_CONFIG_PATH=os.path.join(build, "testcard", "testcard.conf"))
    with tempfile.TemporaryDirectory() as work:
        proc = subprocess.Popen([pmplay, media, "-d", "card", "--no-subtitles"], cwd=work,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                text=True, bufsize=1)
        samples = []
        for line in proc.stdout:
            now = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            m = AT.match(line)
            if m:
                samples.append((seconds(*m.groups()), now))
            elif not line.startswith("at "):
                sys.stdout.write(line)
        proc.wait()
        rate, starts = load_segments(os.path.join(work, "card.log"))
        try:
            os.remove(os.path.join(work, "card.raw"))  # an hour is 600 MB
        except OSError:
            pass
    if proc.returncode != 0 or not rate or not samples:
        print("the player failed (%d) or printed no clock" % proc.returncode)
        return 1
    diffs = []
    for clock_s, ns in samples:
        frame = frame_heard_at(rate, starts, ns)
        if frame is None:
            continue
        diff_ms = (clock_s - frame / rate) * 1000.0
        diffs.append((clock_s, diff_ms))
        print("media %9.3f s  clock - heard %+8.3f ms" % (clock_s, diff_ms))
    if not diffs:
        return 1
    print("first %+.3f ms at %.0f s; last %+.3f ms at %.0f s; largest %+.3f ms; drift %+.3f ms"
          % (diffs[0][1], diffs[0][0], diffs[-1][1], diffs[-1][0],
             max((d for _, d in diffs), key=abs), diffs[-1][1] - diffs[0][1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs every benchmark of bench/run and prints the table.

Each figure is a ratio against a baseline measured in the same run: the paths
being compared run in turn, round after round, and each side's figure is the
median over the rounds. CPU times of whole processes come from wait4().
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

ap = argparse.ArgumentParser()
ap.add_argument("--build", required=True)
ap.add_argument("--reps", type=int, default=7, help="rounds of the playback rows")
ap.add_argument("--cpu", type=int, default=(os.cpu_count() or 1) - 1,
                help="CPU the playback rows run on; -1 for any")
ap.add_argument("--minutes", type=float, default=10.0, help="length of the row 1 file")
ap.add_argument("--realtime-seconds", type=float, default=10.0,
                help="length of the streams played at real-time pace (rows 3 and 4)")
ap.add_argument("--armv6-only", action="store_true", help="run row 11 (the ARMv6 proxy) alone")
ap.add_argument("--idle-only", action="store_true",
                help="run rows 12 and 13 (idle cost, pause and seek latency) alone")
ap.add_argument("--player-only", action="store_true",
                help="run rows 15 and 16 (the whole player) alone")
ap.add_argument("--player-seconds", type=float, default=60.0,
                help="length of the files of row 15")
ap.add_argument("--armhf-build", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      "..", "build", "armhf"),
                help="an armhf build with bench/audio_path, for row 11's ARM count")
args = ap.parse_args()

build = os.path.abspath(args.build)
bench = os.path.join(build, "bench")
out = os.path.join(build, "run")
os.makedirs(out, exist_ok=True)
raw_log = open(os.path.join(out, "raw.txt"), "w")
card_conf = os.path.join(build, "testcard", "testcard.conf")
null_conf = os.path.join(out, "asound-null.conf")
with open(null_conf, "w") as f:
    f.write("</usr/share/alsa/alsa.conf>\npcm.!default { type null }\n")
registry = os.path.join(out, "omxregister")
env = dict(os.environ, PM_LOG_LEVEL="3")
rows = []  # (figure, ours, baseline, ratio, goal)


def log(*a):
    print(*a, file=sys.stderr, flush=True)
    print(*a, file=raw_log, flush=True)


def run(cmd, extra_env=None, check=True, pin=False):
    """Runs one process; returns (cpu seconds from wait4, its key=value output).
    Pinned, all its threads share one CPU, as on the single-core board, and
    hand-offs between threads cost what they cost there: a context switch."""
    e = dict(env, **(extra_env or {}))
    if pin and args.cpu >= 0:
        cmd = ["taskset", "-c", str(args.cpu)] + cmd
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, env=e)
        stdout = p.stdout.read()
        _, status, ru = os.wait4(p.pid, 0)
        err.seek(0)
        stderr = err.read()
    p.returncode = os.waitstatus_to_exitcode(status)
    text = stdout.decode(errors="replace")
    log("$", " ".join(cmd), "->", text.strip(), stderr.decode(errors="replace").strip()[-300:])
    if check and p.returncode != 0:
        raise RuntimeError("%s failed (%d)" % (cmd[0], p.returncode))
    kv = dict(m.groups() for m in re.finditer(r"(\w+)=([-\d.]+)", text))
    return ru.ru_utime + ru.ru_stime, {k: float(v) for k, v in kv.items()}


def med(v):
    return statistics.median(v) if v else float("nan")


def fmt(x, unit=""):
    if isinstance(x, str):
        return x
    if x != x:
        return "n/a"
    if abs(x) >= 1e6:
        return "%.3g M%s" % (x / 1e6, unit)
    if abs(x) >= 1000:
        return "%.0f%s" % (x, unit)
    if abs(x) >= 10:
        return "%.1f%s" % (x, unit)
    return "%.3g%s" % (x, unit)


def row(figure, ours, base, ratio, goal, unit=""):
    rows.append((figure, fmt(ours, unit), fmt(base, unit),
                 "%.3f" % ratio if isinstance(ratio, float) and ratio == ratio else str(ratio),
                 goal))


def verdict(ratio, limit):
    return "" if ratio <= limit else " MISSED"


audio_path = os.path.join(bench, "audio_path")


def write_table():
    head = ("Figure", "Ours", "Baseline", "Ratio", "Goal")
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    lines += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    cpu_model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu_model = line.split(":", 1)[1].strip()
                break
    header = "%s, nproc %d, %s, %d rounds, playback pinned to CPU %s" % (
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), os.cpu_count(), cpu_model, args.reps,
        args.cpu if args.cpu >= 0 else "none")
    text = header + "\n\n" + "\n".join(lines) + "\n"
    with open(os.path.join(out, "table.md"), "w") as f:
        f.write(text)
    print(text)


# Row 11: an ARMv6 proxy. The board's core (ARM1176, 700 MHz) has no SIMD, so
# every path runs with libavutil's SIMD kernels off and is counted under
# callgrind, per second played (a 20 s file less a 10 s one). Cycles per x86
# instruction counted, assumed 2.0: the ARM1176 issues one instruction a cycle
# at best in order (1.25 DMIPS/MHz against 3 to 6 for the x86 cores these
# counts come from), stalls on loads, multiplies and mispredicted branches
# (about 1.3 to 1.5 cycles per ARM instruction), and an x86 instruction that
# loads and operates is two ARM ones (about 1.3 to 1.5 ARM instructions per
# x86 one). Both ranges give 1.7 to 2.3. The ARM count below (under
# qemu-arm) bears that out for the component's own code (about 1.5 ARM
# instructions per x86 one on the direct path) but not for libswresample's C
# filter: there ARM's 16-bit multiply-accumulates (smlabb, smlal) take the
# place of x86's separate loads, multiplies and adds, and it is about 0.65 to
# 0.75, so these rows overstate a filtered path about twice.
ARMV6_HZ = 700e6
ARMV6_CPI = 2.0
ARMV6_GOAL = "at %.1f cycles per x86 instruction" % ARMV6_CPI


def callgrind_by_object(path):
    """Instructions (Ir) of a callgrind profile per object file."""
    names, totals, cur, skip = {}, {}, None, False
    with open(path) as f:
        for line in f:
            if skip:  # the inclusive cost of a call, counted where it is spent
                skip = False
                continue
            m = re.match(r"c?ob=(?:\((\d+)\))?\s*(.*)", line.rstrip("\n"))
            if m:
                if m.group(2):
                    names[m.group(1)] = m.group(2)
                if line.startswith("ob="):
                    cur = names.get(m.group(1), m.group(2))
            elif line.startswith("calls="):
                skip = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                totals[cur] = totals.get(cur, 0) + int(line.split()[-1])
    return totals


# (case, what is played, input rate, device, options). 44.1 kHz goes to the
# virtual card at 48 kHz only, as to a DAC that takes nothing else: ALSA's
# null takes any rate, and a plug in front of it would convert in ALSA
# instead of in the component. The card plays at real-time pace, which costs
# time but no instructions (the waits are in poll).
ARMV6_CASES = [("11a", "48 -> 48 kHz, speed 1.0, null", 48000, "null", []),
               ("11b", "44.1 -> 48 kHz, 48 kHz-only card", 44100, "cardq:48000", []),
               ("11c", "48 -> 48 kHz, speed 1.25, null", 48000, "null", ["--speed", "1.25"])]


def armv6_rows():
    for case, what, rate, device, opts in ARMV6_CASES:
        label = "%s. ARMv6 proxy, %s" % (case, what)
        extra = {"ALSA_CONFIG_PATH": card_conf} if device.startswith("card") else None
        if extra and not os.path.exists(card_conf):
            row(label, "skipped", "", "", "needs the virtual card")
            continue
        speed = float(opts[1]) if opts else 1.0
        ir, swr = {}, {}
        for secs in (10, 20):
            wav = os.path.join(out, "armv6-%d-%d.wav" % (rate, secs))
            run([audio_path, "make-wav", wav, str(secs), str(rate)])
            for path in ("ours", "floor1", "floor2"):
                profile = os.path.join(out, "callgrind.armv6-%s.%s.%d" % (case, path, secs))
                cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + profile,
                       audio_path, path, wav, "1024", device, "--no-simd"] + opts
                p = subprocess.run(cmd, capture_output=True, text=True,
                                   env=dict(env, **(extra or {})))
                log("$", " ".join(cmd), "->", p.stdout.strip(), p.stderr[-200:].strip())
                if p.returncode != 0:
                    raise RuntimeError("%s under callgrind failed" % path)
                objs = callgrind_by_object(profile)
                ir[(path, secs)] = sum(objs.values())
                swr[(path, secs)] = sum(v for k, v in objs.items() if k and "libswresample" in k)
        # Per second played: at 1.25 the file's 10 s play in 8.
        per_s = {path: (ir[(path, 20)] - ir[(path, 10)]) * speed / 10.0
                 for path in ("ours", "floor1", "floor2")}
        share = {path: n * ARMV6_CPI / ARMV6_HZ for path, n in per_s.items()}
        o, f1, f2 = per_s["ours"], per_s["floor1"], per_s["floor2"]
        filt = (swr[("ours", 20)] - swr[("ours", 10)]) * speed / 10.0
        pct = lambda x: "%.2f %%" % (100 * x)
        if speed == 1.0 and rate == 48000:
            # Ours goes direct here; the floors still run the filter.
            row(label + ": instructions per second played (ours / floor-1)", o, f1, o / f1,
                "report")
            row(label + ": share of a 700 MHz core (ours / floor-1)", pct(share["ours"]),
                pct(share["floor1"]), share["ours"] / share["floor1"],
                "<= 1 % " + ARMV6_GOAL + ("" if share["ours"] <= 0.01 else " MISSED"))
        else:
            r = o / f1
            row(label + ": instructions per second played (ours / floor-1)", o, f1, r,
                "(ours - floor-1) / floor-1 <= 5 %" + verdict(r, 1.05))
            row(label + ": share of a 700 MHz core (ours / floor-1)", pct(share["ours"]),
                pct(share["floor1"]), share["ours"] / share["floor1"], "report, " + ARMV6_GOAL)
            row(label + ": the filter's part, share of the core (libswresample / ours)",
                pct(filt * ARMV6_CPI / ARMV6_HZ), pct(share["ours"]), filt / o,
                "report, " + ARMV6_GOAL)
        row(label + ": the hand-off, instructions per second played (floor-2 / floor-1)", f2, f1,
            f2 / f1, "report")


# Row 11 in ARM instructions: the armhf build of audio_path under qemu-arm,
# with a plugin that counts the guest instructions executed
# (bench/qemu_insn_count.c). Ours is built for ARMv6 in ARM state, as for the
# board; Debian's armhf libraries (libswresample, libc, libasound) are ARMv7
# (Thumb-2, VFPv3), which the board cannot run: their counts stand in for an
# ARMv6 build of the same C, which has no Thumb-2 IT blocks to add and no
# movw/movt (a literal load instead, one instruction either way). Cycles per
# ARM instruction assumed 1.4, the ARM side of the assumption above.
ARM_CPI = 1.4
ARM_GOAL = "at %.1f cycles per ARM instruction" % ARM_CPI
QEMU_ARM = ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-E",
            "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"]


def armv6_qemu_rows():
    armhf = os.path.abspath(args.armhf_build)
    audio_arm = os.path.join(armhf, "bench", "audio_path")
    plugin = os.path.join(bench, "libqemu_insn_count.so")
    arm_card_conf = os.path.join(armhf, "testcard", "testcard.conf")
    if not (os.path.exists(audio_arm) and os.path.exists(plugin)):
        row("11q. ARM instructions under qemu-arm", "skipped", "", "",
            "needs %s (cmake -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake, target "
            "audio_path) and the host's qemu_insn_count plugin" % audio_arm)
        return
    for case, what, rate, device, opts in ARMV6_CASES:
        label = "%sq. ARM count (qemu-arm, armhf build), %s" % (case, what)
        extra = {"ALSA_CONFIG_PATH": arm_card_conf} if device.startswith("card") else None
        if extra and not os.path.exists(arm_card_conf):
            row(label, "skipped", "", "", "needs the armhf build's virtual card (pm_testcard)")
            continue
        speed = float(opts[1]) if opts else 1.0
        n = {}
        for secs in (10, 20):
            wav = os.path.join(out, "armv6-%d-%d.wav" % (rate, secs))
            run([audio_path, "make-wav", wav, str(secs), str(rate)])
            for path in ("ours", "floor1"):
                count = os.path.join(out, "qemu.armv6-%s.%s.%d" % (case, path, secs))
                cmd = QEMU_ARM + ["-plugin", plugin, "-d", "plugin", "-D", count, audio_arm, path,
                                  wav, "1024", device, "--no-simd"] + opts
                p = subprocess.run(cmd, capture_output=True, text=True,
                                   env=dict(env, **(extra or {})))
                with open(count) as f:
                    m = re.search(r"insns=(\d+)", f.read())
                log("$", " ".join(cmd), "->", p.stdout.strip(), m.group(0) if m else "no count",
                    p.stderr[-200:].strip())
                if p.returncode != 0 or not m:
                    raise RuntimeError("%s under qemu-arm failed" % path)
                n[(path, secs)] = int(m.group(1))
        o, f1 = ((n[(path, 20)] - n[(path, 10)]) * speed / 10.0 for path in ("ours", "floor1"))
        so, sf = o * ARM_CPI / ARMV6_HZ, f1 * ARM_CPI / ARMV6_HZ
        if case == "11a":
            goal = "<= 1 % " + ARM_GOAL + ("" if so <= 0.01 else " MISSED")
        else:
            goal = "(ours - floor-1) / floor-1 <= 5 %%, %s%s" % (ARM_GOAL, verdict(o / f1, 1.05))
        row(label + ": ARM instructions per second played (ours / floor-1)", o, f1, o / f1,
            "report")
        row(label + ": share of a 700 MHz core (ours / floor-1)", "%.2f %%" % (100 * so),
            "%.2f %%" % (100 * sf), so / sf, goal)


def armv6_block():
    try:
        armv6_rows()
    except (OSError, RuntimeError) as e:
        log("row 11 did not run:", e)
        row("11. ARMv6 proxy", "n/a", "", "", "valgrind missing or a path failed")
    try:
        armv6_qemu_rows()
    except (OSError, RuntimeError) as e:
        log("row 11 under qemu-arm did not run:", e)
        row("11q. ARM instructions under qemu-arm", "n/a", "", "", "qemu-arm failed: %s" % e)


# Row 12: what the player and its render component cost playing and paused,
# through a sound server (bench/idle_cost.py), per thread group from /proc.
def idle_rows():
    rounds = []
    for rep in range(3):
        _, kv = run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                  "idle_cost.py"), build, "--cpu", str(args.cpu)])
        if kv.get("skipped"):
            row("12. idle cost", "skipped", "", "", "no pulseaudio")
            return
        rounds.append(kv)
    for group, label in (("player", "the player, whole process"),
                         ("component", "the render component's threads"),
                         ("pulse", "the sound server client's thread (ALSA's pulse PCM)")):
        for what, unit, name in (("cpu_ms_s", "", "CPU ms per s"),
                                 ("wakes_s", "", "context switches per s")):
            paused = med([r["%s_pause_%s" % (group, what)] for r in rounds])
            playing = med([r["%s_play_%s" % (group, what)] for r in rounds])
            ratio = paused / playing if playing else float("nan")
            goal = "<= 0.1" + verdict(ratio, 0.1) if group != "pulse" else "report"
            row("12. paused / playing, %s: %s" % (label, name), paused, playing, ratio, goal, unit)


# Row 13: from a command to the sound stopping (a pause, a flush for a seek)
# and to the next audio being heard, as the component's own tests measure it
# on the virtual card (which stamps every frame it plays) and through a sound
# server (whose pipe sink is read at real-time pace, in pages of 21.3 ms).
def latency_rows():
    tests = os.path.join(build, "tests", "linux", "pcmout")
    card = os.path.join(tests, "pcmout_silencelatency_test")
    pulse = os.path.join(tests, "pcmout_pulse_test")
    if not os.path.exists(card):
        row("13. pause and seek latency", "n/a", "", "", "the latency tests were not built")
        return
    figures = {}  # (case, what) -> [ms]

    def collect(cmd, pattern, names):
        p = subprocess.run(cmd, capture_output=True, text=True, env=env)
        log("$", " ".join(cmd), "->", "exit %d" % p.returncode)
        for m in re.finditer(pattern, p.stdout):
            for i, name in enumerate(names):
                figures.setdefault((m.group(1).strip(), name), []).append(float(m.group(i + 2)))

    collect([card, "--gtest_repeat=5"],
            r"(\S+)\s*: silent ([\d.]+) ms after the command; the [\w ]+? heard ([\d.]+) ms",
            ("silent", "next"))
    if os.path.exists(pulse):
        collect([pulse, "--gtest_filter=Cuts/*", "--gtest_repeat=3"],
                r"(pulse \w+)\s*: heard ([\d.]+) ms after the command \([\d.]+ ms of audio\)"
                r", \d+ frames before; sound again ([\d.]+) ms",
                ("silent", "next"))
    resume, seek, seek_pulse = ("resume to sound again", "command to the new audio heard",
                                "the new audio's start to its sound")
    labels = {"pause": ("pause, a card that can pause", resume),
              "pause_no_pause": ("pause, a card that cannot", resume),
              "flush": ("seek (flush), a card that can pause", seek),
              "flush_no_pause": ("seek (flush), a card that cannot", seek),
              "pulse hold": ("pause, through a sound server", resume),
              "pulse flush": ("seek (flush), through a sound server", seek_pulse)}
    for case, (label, next_text) in labels.items():
        for what, text in (("silent", "command to silence"), ("next", next_text)):
            v = figures.get((case, what), [])
            if not v:
                continue
            worst = max(v)
            row("13. %s: %s, ms, median of %d (worst)" % (label, text, len(v)),
                "%.1f (%.1f)" % (med(v), worst), "", "", "<= 60" + verdict(worst, 60.0))


def idle_block():
    for name, rows_of in (("12", idle_rows), ("13", latency_rows)):
        try:
            rows_of()
        except (OSError, RuntimeError, KeyError) as e:
            log("row %s did not run:" % name, e)
            row("%s. idle cost / latency" % name, "failed", "", "", str(e))


# Row 15: the whole player through a sound server against aplay and
# GStreamer playing the same audio (bench/player_cost.py), per process, per
# thread and the server's own CPU while it served each.
PLAYER_THREADS = ("pmplay", "pm-feeder", "pcmout-play", "omx-command", "omx-clock",
                  "threaded-ml")


def player_rows():
    _, kv = run([sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "player_cost.py"), build, "--cpu", str(args.cpu),
                 "--seconds", str(args.player_seconds), "--rounds", "3"])
    if kv.get("skipped"):
        row("15. the whole player", "skipped", "", "", "a peer or the server is missing")
        return
    def pm(what, who):
        return kv["%s_%s" % (who, what)]

    secs = "%g s" % args.player_seconds
    cpu_w, cpu_a = pm("cpu_ms_s", "pmplay_wav"), pm("cpu_ms_s", "aplay_wav")
    row("15. WAV (%s, 48 kHz S16 stereo) through PulseAudio: CPU ms per audio s, whole process "
        "(pmplay / aplay)" % secs, cpu_w, cpu_a, cpu_w / cpu_a, "<= 1.5" + verdict(cpu_w / cpu_a, 1.5))
    sw_w, sw_a = pm("switches_s", "pmplay_wav"), pm("switches_s", "aplay_wav")
    row("15. WAV through PulseAudio: context switches per s, whole process (pmplay / aplay)",
        sw_w, sw_a, sw_w / sw_a, "<= 2" + verdict(sw_w / sw_a, 2.0))
    for kind in ("wav", "flac"):
        o, gs = pm("cpu_ms_s", "pmplay_" + kind), pm("cpu_ms_s", "gst_" + kind)
        row("15. %s through PulseAudio: CPU ms per audio s, whole process (pmplay / GStreamer)"
            % kind.upper(), o, gs, o / gs, "<= 0.6" + verdict(o / gs, 0.6))
        o, gs = pm("switches_s", "pmplay_" + kind), pm("switches_s", "gst_" + kind)
        row("15. %s through PulseAudio: context switches per s, whole process (pmplay / GStreamer)"
            % kind.upper(), o, gs, o / gs, "report")
        o, gs = pm("server_cpu_ms_s", "pmplay_" + kind), pm("server_cpu_ms_s", "gst_" + kind)
        row("15. %s: the sound server's own CPU ms per audio s while serving (pmplay / GStreamer)"
            % kind.upper(), o, gs, o / gs, "<= 1.0" + verdict(o / gs, 1.0))
    a = pm("server_cpu_ms_s", "aplay_wav")
    o = pm("server_cpu_ms_s", "pmplay_wav")
    row("15. WAV: the sound server's own CPU ms per audio s while serving (pmplay / aplay)",
        o, a, o / a, "report")
    d = pm("cpu_ms_s", "decode_flac")
    o = pm("cpu_ms_s", "pmplay_flac")
    row("15. FLAC: decoding alone (ffmpeg -f null, one thread) / pmplay, CPU ms per audio s",
        d, o, d / o, "report")
    for kind in ("wav", "flac"):
        for t in PLAYER_THREADS:
            key = t.replace("-", "_")
            c = kv.get("pmplay_%s_thread_%s_cpu_ms_s" % (kind, key))
            w = kv.get("pmplay_%s_thread_%s_switches_s" % (kind, key))
            if c is None:
                continue
            row("15. pmplay, %s, thread %s: CPU ms per audio s; context switches per s"
                % (kind.upper(), t), c, w, "", "report")
    for who, threads in (("aplay_wav", ("aplay", "threaded-ml")),):
        for t in threads:
            key = t.replace("-", "_")
            c = kv.get("%s_thread_%s_cpu_ms_s" % (who, key))
            w = kv.get("%s_thread_%s_switches_s" % (who, key))
            if c is not None:
                row("15. aplay, WAV, thread %s: CPU ms per audio s; context switches per s" % t,
                    c, w, "", "report")


# Row 16: the whole player on the ARMv6 proxy: FFmpeg's SIMD kernels off
# (bench/no_simd.c, preloaded), instructions per audio second of the whole
# process under callgrind (a 20 s file less a 10 s one) into ALSA's null
# device, and what starting and stopping cost on their own.
def player_armv6_rows():
    no_simd = os.path.join(bench, "libpm_no_simd.so")
    pmplay = os.path.join(build, "player", "pmplay")
    src = ("aevalsrc=0.3*sin(2*PI*440*t)+0.2*sin(2*PI*660*t)+0.01*(random(0)-0.5)|"
           "0.3*sin(2*PI*550*t)+0.01*(random(1)-0.5):s=48000")
    irs = {}
    for kind, codec in (("wav", "pcm_s16le"), ("flac", "flac")):
        for secs in (10, 20):
            media = os.path.join(out, "p%d.%s" % (secs, kind))
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "%s:d=%d" % (src, secs), "-c:a", codec, "-sample_fmt", "s16", media],
                           check=True)
            cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" +
                   os.path.join(out, "callgrind.pmplay.%s.%d" % (kind, secs)),
                   pmplay, media, "-d", "null", "--no-subtitles"]
            p = subprocess.run(cmd, capture_output=True, text=True,
                               env=dict(env, LD_PRELOAD=no_simd))
            m = re.search(r"Collected : (\d+)", p.stderr)
            log("$ LD_PRELOAD=%s" % no_simd, " ".join(cmd), "->",
                m.group(0) if m else p.stderr[-300:])
            if not m:
                raise RuntimeError("pmplay under callgrind failed")
            irs[(kind, secs)] = int(m.group(1))
    for kind in ("wav", "flac"):
        per_s = (irs[(kind, 20)] - irs[(kind, 10)]) / 10.0
        share = per_s * ARMV6_CPI / ARMV6_HZ * 100
        goal = ("<= 3 %" + verdict(share, 3.0) + ", " + ARMV6_GOAL) if kind == "wav" else \
            "report, " + ARMV6_GOAL
        row("16. ARMv6 proxy, the whole player, %s, null: instructions per audio s" % kind.upper(),
            per_s, "", "", "report")
        row("16. ARMv6 proxy, the whole player, %s, null: share of a 700 MHz core" % kind.upper(),
            "%.2f %%" % share, "", "", goal)
        start = irs[(kind, 10)] - 10 * per_s
        row("16. ARMv6 proxy, pmplay %s: starting and stopping, instructions (seconds of the core)"
            % kind.upper(), start, "%.2f s" % (start * ARMV6_CPI / ARMV6_HZ), "", "report")


def player_block():
    for name, rows_of in (("15", player_rows), ("16", player_armv6_rows)):
        try:
            rows_of()
        except (OSError, RuntimeError, KeyError, ZeroDivisionError) as e:
            log("row %s did not run:" % name, e)
            row("%s. the whole player" % name, "failed", "", "", str(e))


if args.player_only:
    player_block()
    write_table()
    sys.exit(0)
if args.armv6_only:
    armv6_block()
    write_table()
    sys.exit(0)
if args.idle_only:
    idle_block()
    write_table()
    sys.exit(0)
wav48 = os.path.join(out, "long48.wav")
run([audio_path, "make-wav", wav48, str(args.minutes * 60), "48000"])
sizes = [256, 1024, 4096]

# Rows 1, 2, 9: the long file into ALSA's null sink, faster than real time.
have_bellagio = False
try:
    subprocess.run(["omxregister-bellagio", "/usr/lib/%s/libomxil-bellagio0" %
                    subprocess.run(["gcc", "-dumpmachine"], capture_output=True,
                                   text=True).stdout.strip()],
                   env=dict(env, OMX_BELLAGIO_REGISTRY=registry), check=True,
                   capture_output=True)
    have_bellagio = os.path.exists(os.path.join(bench, "bellagio_play"))
except (OSError, subprocess.CalledProcessError) as e:
    log("Bellagio's registry could not be made:", e)
bellagio_env = {"OMX_BELLAGIO_REGISTRY": registry, "ALSA_CONFIG_PATH": null_conf}

cpu = {}  # (path, frames) -> [cpu seconds]
rss = {}  # frames -> [(rss_early_kb, maxrss_kb)]
for rep in range(args.reps):
    for frames in sizes:
        for path in ["floor1", "floor2", "ours"] + (["bellagio"] if have_bellagio else []):
            if path == "bellagio":
                t, kv = run([os.path.join(bench, "bellagio_play"), wav48, str(frames)],
                            bellagio_env, check=False, pin=True)
                if not kv:
                    continue
            else:
                t, kv = run([audio_path, path, wav48, str(frames), "null"], pin=True)
            cpu.setdefault((path, frames), []).append(t)
            if path == "ours":
                rss.setdefault(frames, []).append((kv["rss_early_kb"], kv["maxrss_kb"]))

# Row 14: the IL core's standard face against the direct path, both without a
# clock (a standard client leaves the clock port alone), 1024-frame buffers.
for rep in range(args.reps):
    for path in ("direct", "core"):
        t, _ = run([audio_path, path, wav48, "1024", "null"], pin=True)
        cpu.setdefault((path, 1024), []).append(t)

for frames in sizes:
    o, f1, f2 = (med(cpu[(p, frames)]) for p in ("ours", "floor1", "floor2"))
    r = o / f2
    row("1. audio path, %d-frame buffers: CPU s for %g min (ours / floor-2)" %
        (frames, args.minutes), o, f2, r, "<= 1.05" + verdict(r, 1.05), " s")
    row("1. the IL hand-off, %d frames (floor-2 / floor-1)" % frames, f2, f1, f2 / f1, "report",
        " s")
for frames in sizes:
    b = med(cpu.get(("bellagio", frames), []))
    o = med(cpu[("ours", frames)])
    r = o / b
    row("2. Bellagio alsasink, %d frames: CPU s (ours / Bellagio)" % frames, o, b, r,
        "<= 1.0" + verdict(r, 1.0) if r == r else "<= 1.0 (peer did not run)", " s")

# Rows 3 and 4: the virtual card, at real-time pace.
def realtime_rows():
    if os.path.exists(card_conf):
        card_env = {"ALSA_CONFIG_PATH": card_conf}
        secs = args.realtime_seconds
        rt44 = os.path.join(out, "rt44.wav")
        rt48 = os.path.join(out, "rt48.wav")
        run([audio_path, "make-wav", rt44, str(secs), "44100"])
        run([audio_path, "make-wav", rt48, str(secs), "48000"])
        gst = ["gst-launch-1.0", "-q", "filesrc", "location=" + rt44, "!", "wavparse", "!",
               "audioconvert", "!", "audioresample", "!", "alsasink", "device=cardq:48000"]
        have_gst = True
        try:
            run(gst[:4] + ["num-buffers=1", "!", "fakesink"], card_env)  # plugin registry, once
        except (OSError, RuntimeError) as e:
            log("GStreamer did not run:", e)
            have_gst = False
        rt = {}
        for rep in range(max(3, args.reps // 2)):
            for name, wav in (("48", rt48), ("44", rt44)):
                for path in ("floor2", "ours"):
                    t, _ = run([audio_path, path, wav, "1024", "cardq:48000"], card_env, pin=True)
                    rt.setdefault((path, name), []).append(t / secs)
            if have_gst:
                t, kv = run(gst, card_env, check=False, pin=True)
                rt.setdefault(("gst", "44"), []).append(t / secs)
        o, g = med(rt[("ours", "44")]), med(rt.get(("gst", "44"), []))
        row("3. GStreamer, 44.1 kHz into a 48 kHz-only card: CPU ms per audio s (ours / gst)",
            o * 1000, g * 1000, o / g, "<= 0.5" + verdict(o / g, 0.5) if g == g else "peer did not run")
        for name, label in (("48", "48 kHz into 48 kHz"), ("44", "44.1 kHz into a 48 kHz-only card")):
            o, f2 = med(rt[("ours", name)]), med(rt[("floor2", name)])
            row("4. real-time pace, %s: CPU ms per audio s (ours / floor-2)" % label,
                o * 1000, f2 * 1000, o / f2, "<= 1.1" + verdict(o / f2, 1.1))
        # The same plays counted: instructions under callgrind (the same in
        # every run) and context switches (perf's software counter), which CPU
        # time on a shared machine is not.
        for name, wav in (("48", rt48), ("44", rt44)):
            counts = {}
            for path in ("floor2", "ours"):
                cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                       audio_path, path, wav, "1024", "cardq:48000"]
                p = subprocess.run(cmd, capture_output=True, text=True, env=dict(env, **card_env))
                m = re.search(r"Collected : (\d+)", p.stderr)
                log("$", " ".join(cmd), "->", m.group(0) if m else p.stderr[-300:])
                ir = int(m.group(1)) / secs if m else float("nan")
                cmd = ["perf", "stat", "-x,", "-e", "context-switches", "--", audio_path, path,
                       wav, "1024", "cardq:48000"]
                if args.cpu >= 0:
                    cmd = ["taskset", "-c", str(args.cpu)] + cmd
                p = subprocess.run(cmd, capture_output=True, text=True, env=dict(env, **card_env))
                m2 = re.search(r"^(\d+),[^,]*,context-switches", p.stderr, re.M)
                log("$", " ".join(cmd), "->", m2.group(0) if m2 else p.stderr[-300:])
                sw = int(m2.group(1)) / secs if m2 else float("nan")
                counts[path] = (ir, sw)
            label = "48 kHz into 48 kHz" if name == "48" else "44.1 kHz into a 48 kHz-only card"
            o, f2 = counts["ours"][0], counts["floor2"][0]
            row("4. real-time pace, %s: instructions per audio s (ours / floor-2)" % label,
                o, f2, o / f2, "report")
            o, f2 = counts["ours"][1], counts["floor2"][1]
            row("4. real-time pace, %s: context switches per audio s (ours / floor-2)" % label,
                o, f2, o / f2, "report")
    else:
        row("3. GStreamer peer", "pending", "", "", "needs the virtual card")
        row("4. real-time pace", "pending", "", "", "needs the virtual card")


try:
    realtime_rows()
except (OSError, RuntimeError, KeyError) as e:
    log("the real-time rows failed:", e)
    row("3./4. real-time rows", "failed", "", "", str(e))


def gbench(program, filt, use_real=()):
    """Median times (ns per iteration) of a Google Benchmark program."""
    cmd = [os.path.join(bench, program), "--benchmark_filter=" + filt,
           "--benchmark_repetitions=%d" % max(3, args.reps), "--benchmark_min_time=0.1",
           # Repetitions of all benchmarks shuffled together, so that a burst
           # of load on the machine does not fall on one side of a ratio.
           "--benchmark_enable_random_interleaving=true",
           "--benchmark_report_aggregates_only=true", "--benchmark_format=json"]
    p = subprocess.run(cmd, capture_output=True, text=True, env=env)
    log("$", " ".join(cmd), "->", p.stderr.strip()[-300:])
    if p.returncode != 0:
        raise RuntimeError(program + " failed")
    res = {}
    for b in json.loads(p.stdout)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name = b["run_name"].split("/real_time")[0]
        res[name] = b["real_time"] if any(name.startswith(u) for u in use_real) else b["cpu_time"]
        raw_log.write("%s median %.1f ns\n" % (name, res[name]))
    return res


# Row 5: each PCM mode's sample path against libswresample on native samples.
paths = gbench("pcmout_bench", "SamplePath|Native")
native_of = {"S24": "S32", "S32": "S32"}
for name, t in sorted(paths.items()):
    if not name.startswith("BM_SamplePath/"):
        continue
    mode = name.split("/", 1)[1]
    base = "BM_Native/" + native_of.get(mode[:3], "S16") + ("P" if "planar" in mode else "")
    r = t / paths[base]
    row("5. sample path %s: ns per 1024 frames (mode / native %s)" % (mode, base.split("/")[1]),
        t, paths[base], r, "<= 2" + verdict(r, 2.0))

# Row 5 again in instructions, which the load on the machine does not move:
# each benchmark run 50 and 150 times under callgrind, counting inside the
# benchmark only; the difference over 100 is one buffer's cost.
def benchmark_instructions(program, name, collect):
    """Instructions of one iteration of Google Benchmark `name` of `program`,
    counted inside the functions matching `collect` (callgrind patterns)."""
    counts = []
    for n in (50, 150):
        cmd = (["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] +
               ["--toggle-collect=" + c for c in collect] +
               [os.path.join(bench, program), "--benchmark_filter=^%s(/|$)" % name])
        p = subprocess.run(cmd, capture_output=True, text=True,
                           env=dict(env, PM_BENCH_ITERATIONS=str(n)))
        m = re.search(r"Collected : (\d+)", p.stderr)
        log("$", " ".join(cmd), "->", m.group(0) if m else p.stderr[-300:])
        counts.append(int(m.group(1)))
    return (counts[1] - counts[0]) / 100.0


def path_instructions(name):
    return benchmark_instructions("pcmout_bench", name,
                                  ("*BM_SamplePath(*", "*BM_Native(*"))


try:
    ir = {name: path_instructions(name) for name in paths}
    for name in sorted(ir):
        if not name.startswith("BM_SamplePath/"):
            continue
        mode = name.split("/", 1)[1]
        base = "BM_Native/" + native_of.get(mode[:3], "S16") + ("P" if "planar" in mode else "")
        r = ir[name] / ir[base]
        row("5. sample path %s: instructions per 1024 frames (mode / native %s)" %
            (mode, base.split("/")[1]), ir[name], ir[base], r, "<= 2" + verdict(r, 2.0))
except (OSError, AttributeError) as e:
    log("callgrind did not run:", e)

# Row 6 and the component's heap (row 9).
# Pinned to one CPU as on the board; spread over this machine's two, a wake-up
# that crosses CPUs costs what the virtual machine makes it cost, and whether
# the threads share a CPU changes from run to run (reported, no goal).
_, lat = run([os.path.join(bench, "il_latency"), "2000"], pin=True)
_, lat_spread = run([os.path.join(bench, "il_latency"), "2000"])
for q in ("med", "p99"):
    r = lat["flush_%s_us" % q] / lat["pingpong_%s_us" % q]
    row("6. SendCommand(Flush) to CmdComplete, %s, one CPU: us (ours / cv ping-pong)" % q,
        lat["flush_%s_us" % q], lat["pingpong_%s_us" % q], r, "<= 2" + verdict(r, 2.0))
for q in ("med", "p99"):
    r = lat_spread["flush_%s_us" % q] / lat_spread["pingpong_%s_us" % q]
    row("6. SendCommand(Flush) to CmdComplete, %s, two CPUs: us (ours / cv ping-pong)" % q,
        lat_spread["flush_%s_us" % q], lat_spread["pingpong_%s_us" % q], r, "report")
for q in ("med", "p99"):
    r = lat["stop_%s_us" % q] / 10000.0
    row("6. Executing -> Idle, worker waiting, %s: us (ours / the 10 ms wait)" % q,
        lat["stop_%s_us" % q], 10000.0, r, "<= 0.1" + verdict(r, 0.1))

# Rows 7 and 8.
sup = gbench("support_bench", ".", use_real=("BM_Strand",))

# Row 7: decoding against the copy, and against its floor: per event only the
# overlay and one element with its own copy of the text per span, which the
# records ask of any decoder. The goal is on decoding against that floor;
# the floor against the copy shows what the interface itself costs.
subs = (("BM_SubRip", "SubRip"), ("BM_Ass", "ASS"))
for name, fmt_name in subs:
    ours, base, floor = sup[name], sup[name + "_Base"], sup[name + "_Floor"]
    row("7. %s events: ns per corpus pass (decode / copy)" % fmt_name,
        ours, base, ours / base, "report")
    row("7. %s events: ns per corpus pass (decode / the records' allocations)" % fmt_name,
        ours, floor, ours / floor, "<= 1.5" + verdict(ours / floor, 1.5))
    row("7. %s events: ns per corpus pass (the records' allocations / copy)" % fmt_name,
        floor, base, floor / base, "report")


# Row 7 again in instructions, as row 5.
def support_instructions(name):
    return benchmark_instructions("support_bench", name, ("*%s(*" % name,))


try:
    for name, fmt_name in subs:
        ours, base, floor = (support_instructions(name + suffix)
                             for suffix in ("", "_Base", "_Floor"))
        row("7. %s events: instructions per corpus pass (decode / copy)" % fmt_name,
            ours, base, ours / base, "report")
        row("7. %s events: instructions per corpus pass (decode / the records' allocations)" %
            fmt_name, ours, floor, ours / floor, "<= 1.5" + verdict(ours / floor, 1.5))
        row("7. %s events: instructions per corpus pass (the records' allocations / copy)" %
            fmt_name, floor, base, floor / base, "report")
except (OSError, AttributeError) as e:
    log("callgrind did not run:", e)

for name, label, goal in (("BM_Strand", "8. Strand Create+StopThread: ns (ours / pthread)", 1.2),
                          ("BM_AlignedMalloc",
                           "8. _aligned_malloc+_aligned_free: ns (ours / posix_memalign)", 1.2)):
    r = sup[name] / sup[name + "_Base"]
    row(label, sup[name], sup[name + "_Base"], r, "<= %g" % goal + verdict(r, goal))

# Row 9: memory.
row("9. heap of one render component (no buffers), bytes", lat["heap_bytes"], "", "", "report")
for frames in sizes:
    first = med([a for a, _ in rss[frames]])
    peak = med([b for _, b in rss[frames]])
    row("9. driver resident KB, %d frames: peak over %g min / after the first minute" % (frames, args.minutes),
        peak, first, peak / first, "flat" + ("" if peak - first < 256 else " MISSED"))

# Row 10: instructions per audio second under callgrind, ours against floor-1.
# Two lengths, so that start-up and teardown cancel out.
try:
    irs = {}
    for secs in (10, 20):
        wav = os.path.join(out, "cg%d.wav" % secs)
        run([audio_path, "make-wav", wav, str(secs), "48000"])
        for path in ("ours", "floor1"):
            cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" +
                   os.path.join(out, "callgrind.%s.%d" % (path, secs)),
                   audio_path, path, wav, "1024", "null"]
            p = subprocess.run(cmd, capture_output=True, text=True, env=env)
            m = re.search(r"Collected : (\d+)", p.stderr)
            log("$", " ".join(cmd), "->", m.group(0) if m else p.stderr[-300:])
            irs[(path, secs)] = int(m.group(1))
    o = (irs[("ours", 20)] - irs[("ours", 10)]) / 10.0
    f = (irs[("floor1", 20)] - irs[("floor1", 10)]) / 10.0
    row("10. instructions per audio second, 1024 frames (ours / floor-1)", o, f, o / f, "report")
except (OSError, AttributeError, KeyError) as e:
    log("callgrind did not run:", e)
    row("10. instructions per audio second", "n/a", "", "", "valgrind missing")

# Row 14: what the IL core's standard face adds to the component's own cost.
d, c = med(cpu[("direct", 1024)]), med(cpu[("core", 1024)])
row("14. IL core: CPU of a whole play, 1024 frames (through the core / direct), s", c, d, c / d,
    "<= 1.05" + verdict(c / d, 1.05))

# Rows 11 to 13, 15 and 16.
armv6_block()
idle_block()
player_block()

write_table()

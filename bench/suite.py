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
rss = {}  # frames -> [(rss_1s_kb, maxrss_kb)]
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
                rss.setdefault(frames, []).append((kv["rss_1s_kb"], kv["maxrss_kb"]))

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
def path_instructions(name):
    counts = []
    for n in (50, 150):
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               "--toggle-collect=*BM_SamplePath(*", "--toggle-collect=*BM_Native(*",
               os.path.join(bench, "pcmout_bench"), "--benchmark_filter=^%s(/|$)" % name]
        p = subprocess.run(cmd, capture_output=True, text=True,
                           env=dict(env, PM_BENCH_ITERATIONS=str(n)))
        m = re.search(r"Collected : (\d+)", p.stderr)
        log("$", " ".join(cmd), "->", m.group(0) if m else p.stderr[-300:])
        counts.append(int(m.group(1)))
    return (counts[1] - counts[0]) / 100.0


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
_, lat = run([os.path.join(bench, "il_latency"), "2000"])
for q in ("med", "p99"):
    r = lat["flush_%s_us" % q] / lat["pingpong_%s_us" % q]
    row("6. SendCommand(Flush) to CmdComplete, %s: us (ours / cv ping-pong)" % q,
        lat["flush_%s_us" % q], lat["pingpong_%s_us" % q], r, "<= 2" + verdict(r, 2.0))
for q in ("med", "p99"):
    r = lat["stop_%s_us" % q] / 10000.0
    row("6. Executing -> Idle, worker waiting, %s: us (ours / the 10 ms wait)" % q,
        lat["stop_%s_us" % q], 10000.0, r, "<= 0.1" + verdict(r, 0.1))

# Rows 7 and 8.
sup = gbench("support_bench", ".", use_real=("BM_Strand",))

# Row 7: decoding against the copy, and against its floor: per event only the
# overlay and one element with its own copy of the text per span, which the
# records ask of any decoder. The floor against the copy shows how far the
# interface itself stands from the goal.
subs = (("BM_SubRip", "SubRip"), ("BM_Ass", "ASS"))
for name, fmt_name in subs:
    ours, base, floor = sup[name], sup[name + "_Base"], sup[name + "_Floor"]
    row("7. %s events: ns per corpus pass (decode / copy)" % fmt_name,
        ours, base, ours / base, "<= 3" + verdict(ours / base, 3.0))
    row("7. %s events: ns per corpus pass (decode / the records' allocations)" % fmt_name,
        ours, floor, ours / floor, "report")
    row("7. %s events: ns per corpus pass (the records' allocations / copy)" % fmt_name,
        floor, base, floor / base, "report")


# Row 7 again in instructions, as row 5: each benchmark run 50 and 150 times
# under callgrind, counting inside the benchmark only.
def support_instructions(name):
    counts = []
    for n in (50, 150):
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
               "--toggle-collect=*%s(*" % name,
               os.path.join(bench, "support_bench"), "--benchmark_filter=^%s(/|$)" % name]
        p = subprocess.run(cmd, capture_output=True, text=True,
                           env=dict(env, PM_BENCH_ITERATIONS=str(n)))
        m = re.search(r"Collected : (\d+)", p.stderr)
        log("$", " ".join(cmd), "->", m.group(0) if m else p.stderr[-300:])
        counts.append(int(m.group(1)))
    return (counts[1] - counts[0]) / 100.0


try:
    for name, fmt_name in subs:
        ours, base, floor = (support_instructions(name + suffix)
                             for suffix in ("", "_Base", "_Floor"))
        row("7. %s events: instructions per corpus pass (decode / copy)" % fmt_name,
            ours, base, ours / base, "<= 3" + verdict(ours / base, 3.0))
        row("7. %s events: instructions per corpus pass (decode / the records' allocations)" %
            fmt_name, ours, floor, ours / floor, "report")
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
    row("9. driver resident KB, %d frames: peak over %g min / at 1 s" % (frames, args.minutes),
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

# The table.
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

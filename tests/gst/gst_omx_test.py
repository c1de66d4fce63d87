#!/usr/bin/python3
"""GStreamer's OpenMAX sinks (gst-omx) playing through our IL core into the
virtual test card.

Each case runs a pipeline in a process of its own (ALSA reads its
configuration once per process), in a folder of its own where the card
records what it played (card.raw, card.log). gst-omx loads a tap core
(il_tap.c) in front of ours, which records what gst-omx gives the component
and where it makes the component drop what it holds (a flush, a stop). What
was heard must be that, bit-exact and in order: between two drops, a prefix
of what was sent. gst-omx's generic build reports no delay, so at the end of
a stream it stops the component while the device still holds audio: that
tail is measured and printed.

Usage: gst_omx_test.py BUILD_DIR TAP_LIBRARY CORE_LIBRARY   (run by ctest)
       gst_omx_test.py --scenario NAME ARGS...   (one pipeline, internal)
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

BUILD = TAP = CORE = None
TIMEOUT = 120  # seconds for one pipeline process: a hang fails, never blocks


def run_scenario(name, args):
    """Runs one pipeline with PyGObject; exits 0 on EOS, 1 on an error."""
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)

    def wait(bus, types, timeout_s=60):
        msg = bus.timed_pop_filtered(int(timeout_s * Gst.SECOND),
                                     types | Gst.MessageType.ERROR)
        if msg is None:
            sys.exit("timed out waiting for %s" % types)
        if msg.type == Gst.MessageType.ERROR:
            err, dbg = msg.parse_error()
            sys.exit("error: %s (%s)" % (err.message, dbg))
        return msg

    def set_state(pipe, state):
        ret = pipe.set_state(state)
        if ret != Gst.StateChangeReturn.FAILURE:
            ret, _, _ = pipe.get_state(30 * Gst.SECOND)
        if ret != Gst.StateChangeReturn.SUCCESS:
            msg = pipe.get_bus().pop_filtered(Gst.MessageType.ERROR)
            why = "%s (%s)" % msg.parse_error() if msg else "no error posted"
            sys.exit("state change to %s did not end: %s: %s" % (state, ret, why))

    def wait_position(pipe, seconds):
        """Polls the position until it passes `seconds` (bounded)."""
        for _ in range(6000):
            ok, pos = pipe.query_position(Gst.Format.TIME)
            if ok and pos >= seconds * Gst.SECOND:
                return
            Gst.Bus.timed_pop(pipe.get_bus(), 10 * Gst.MSECOND)
        sys.exit("position never reached %.2f s" % seconds)

    if name == "cycles":
        # Start and stop, over and over: each start plays, each stop ends.
        for i in range(int(args[0])):
            pipe = Gst.parse_launch(
                "audiotestsrc is-live=true ! audio/x-raw,format=S16LE,channels=2,"
                "rate=48000 ! omxanalogaudiosink")
            set_state(pipe, Gst.State.PLAYING)
            wait_position(pipe, 0.05)
            set_state(pipe, Gst.State.NULL)
        return 0

    launch = args[0]
    pipe = Gst.parse_launch(launch)
    bus = pipe.get_bus()
    set_state(pipe, Gst.State.PLAYING)
    if name == "pause":
        wait_position(pipe, 0.3)
        set_state(pipe, Gst.State.PAUSED)
        set_state(pipe, Gst.State.PLAYING)
    elif name == "seek":
        wait_position(pipe, 0.3)
        if not pipe.seek_simple(Gst.Format.TIME,
                                Gst.SeekFlags.FLUSH | Gst.SeekFlags.ACCURATE,
                                int(float(args[1]) * Gst.SECOND)):
            sys.exit("seek refused")
    wait(bus, Gst.MessageType.EOS)
    set_state(pipe, Gst.State.NULL)
    return 0


class GstOmxTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pmil-gst-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def env(self, card):
        """ALSA's default device is the card; gst-omx loads the tap, which
        loads our core."""
        conf = os.path.join(self.dir, "asound.conf")
        with open(conf, "w") as f:
            f.write("<%s>\npcm.!default %s\n"
                    % (os.path.join(BUILD, "testcard", "testcard.conf"), card))
        with open(os.path.join(BUILD, "gstomx", "gstomx.conf")) as f:
            gstconf = f.read().replace(CORE, TAP)
        with open(os.path.join(self.dir, "gstomx.conf"), "w") as f:
            f.write(gstconf)
        env = dict(os.environ)
        env.update(ALSA_CONFIG_PATH=conf,
                   GST_OMX_CONFIG_DIR=self.dir,
                   GST_REGISTRY=os.path.join(self.dir, "registry.bin"),
                   GST_REGISTRY_FORK="no",
                   PMIL_TAP_CORE=CORE,
                   PMIL_TAP_OUT=os.path.join(self.dir, "tap.bin"))
        return env

    def run_pipeline(self, scenario, args, card="card"):
        proc = subprocess.run(
            [sys.executable, os.path.abspath(__file__), "--scenario", scenario] + args,
            cwd=self.dir, env=self.env(card), capture_output=True, text=True,
            timeout=TIMEOUT)
        self.assertEqual(0, proc.returncode, proc.stdout + proc.stderr)

    def heard(self, width):
        """The frames the card played: its record less what a device drop
        (an underrun on a loaded machine) discarded, which the component
        writes again."""
        with open(os.path.join(self.dir, "card.raw"), "rb") as f:
            raw = f.read()
        heard, first = [], None
        with open(os.path.join(self.dir, "card.log")) as f:
            for line in f:
                words = line.split()
                fields = dict(w.split("=", 1) for w in words[1:] if "=" in w)
                what = words[0] if words else ""
                if what == "start":
                    first = int(fields["rec"])
                elif what in ("stop", "xrun", "gone", "suspend", "pause", "stall") and \
                        first is not None:
                    heard.append(raw[first * width:int(fields["rec"]) * width])
                    first = None
        if first is not None:
            heard.append(raw[first * width:])
        return b"".join(heard)

    def sent(self):
        """What gst-omx gave the component, as runs between two drops."""
        with open(os.path.join(self.dir, "tap.bin"), "rb") as f:
            tap = f.read()
        runs, run, i = [], [], 0
        while i < len(tap):
            what, n = tap[i:i + 1], struct.unpack("<I", tap[i + 1:i + 5])[0]
            if what == b"D":
                run.append(tap[i + 5:i + 5 + n])
            elif run:
                runs.append(b"".join(run))
                run = []
            i += 5 + n
        if run:
            runs.append(b"".join(run))
        return runs

    def assert_heard_as_sent(self, width, heard=None, runs=None):
        """Heard is, run by run, a prefix of what was sent, in order and
        bit-exact. Returns the frames of the last run not heard."""
        heard = self.heard(width) if heard is None else heard
        runs = self.sent() if runs is None else runs
        self.assertGreater(len(heard), 0, "nothing was heard")
        self.assertTrue(runs, "nothing was sent")
        at = n = 0
        for run in runs:
            n = 0
            while n < len(run) and at + n < len(heard) and run[n] == heard[at + n]:
                n += 1
            n -= n % width
            at += n
        self.assertEqual(len(heard), at,
                         "frame %d heard is not what was sent there" % (at // width))
        return (len(runs[-1]) - n) // width

    def reorder_heard(self, bps, used, channels):
        """The heard frames with their channels in the order gst-omx sent
        them: each of the `used` channels found once among the heard ones,
        the rest silent. The card may place a channel elsewhere (LFE)."""
        def channel(raw, c):
            w = bps * channels
            return [raw[i + c * bps:i + (c + 1) * bps] for i in range(0, len(raw) - w + 1, w)]
        sent, heard = b"".join(self.sent()), self.heard(bps * channels)
        sent_chs = [b"".join(channel(sent, c)) for c in range(channels)]
        heard_chs = [channel(heard, c) for c in range(channels)]
        order = []
        for c in range(used):
            probe = sent_chs[c][bps * 2048:bps * 2304]
            found = [h for h in range(channels) if probe in b"".join(heard_chs[h])]
            self.assertEqual(1, len(found), "sent channel %d heard %d times" % (c, len(found)))
            order.append(found[0])
        order += [h for h in range(channels) if h not in order]
        return b"".join(b"".join(heard_chs[order[c]][i] for c in range(channels))
                        for i in range(len(heard_chs[0])))

    CASES = [
        # name, caps format, bytes a sample, rate, channels, element, card
        ("s16_48k_stereo", "S16LE", 2, 48000, 2, "omxanalogaudiosink", "card"),
        ("s16_44k_mono", "S16LE", 2, 44100, 1, "omxanalogaudiosink", "card"),
        ("s32_48k_stereo", "S32LE", 4, 48000, 2, "omxanalogaudiosink", "card"),
        ("s32_44k_stereo", "S32LE", 4, 44100, 2, "omxanalogaudiosink", "card"),
        ("s16_48k_6ch_hdmi", "S16LE", 2, 48000, 6, "omxhdmiaudiosink", "cardhdmi"),
    ]

    def test_formats_heard_as_sent(self):
        tails = []
        for name, fmt, bps, rate, ch, element, card in self.CASES:
            with self.subTest(name):
                self.setUp()
                caps = "audio/x-raw,format=%s,rate=%d,channels=%d" % (fmt, rate, ch)
                if ch == 6:
                    caps += ",channel-mask=(bitmask)0x3f"
                self.run_pipeline("play", [
                    "audiotestsrc wave=white-noise num-buffers=40 ! %s ! %s" % (caps, element)],
                    card)
                if ch == 6:
                    # gst-omx gives the component 8 channels, two of them
                    # silent, in its own order.
                    tail = self.assert_heard_as_sent(bps * 8, self.reorder_heard(bps, 6, 8))
                else:
                    tail = self.assert_heard_as_sent(bps * ch)
                tails.append("%s %d frames (%.1f ms)" % (name, tail, tail * 1000.0 / rate))
        print("\nsent and not heard at the end (gst-omx stops the component): "
              + "; ".join(tails))

    def write_wav(self, rate, seconds):
        """in.wav: stereo S16 noise; returns its frames."""
        data = random.Random(7).randbytes(rate * 4 * seconds)
        with wave.open(os.path.join(self.dir, "in.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(data)
        return data

    def test_wav_file(self):
        data = self.write_wav(44100, 1)
        self.run_pipeline("play", ["filesrc location=in.wav ! wavparse ! omxanalogaudiosink"])
        self.assert_heard_as_sent(4)
        # The last segment is filled up with silence.
        self.assertTrue(b"".join(self.sent()).startswith(data), "not the file's audio")

    def test_pause_and_resume(self):
        self.run_pipeline("pause", [
            "audiotestsrc wave=white-noise num-buffers=60 ! "
            "audio/x-raw,format=S16LE,rate=48000,channels=2 ! omxanalogaudiosink"])
        self.assert_heard_as_sent(4)

    def test_flushing_seek(self):
        # From a file, whose audio at each position is known: what gst-omx
        # sends after the seek is the file from 1.5 s on.
        data = self.write_wav(44100, 3)
        self.run_pipeline("seek", ["filesrc location=in.wav ! wavparse ! omxanalogaudiosink",
                                   "1.5"])
        runs = self.sent()
        self.assertGreaterEqual(len(runs), 2, "no flush")
        self.assert_heard_as_sent(4, runs=runs)
        at = data.find(runs[-1][:4410 * 4])
        self.assertGreaterEqual(at // 4, int(1.4 * 44100), "not from the seek's position")

    def test_volume_and_mute_heard(self):
        for prop, gain in (("volume=0.5", 0.5), ("mute=true", 0.0)):
            with self.subTest(prop):
                self.setUp()
                self.run_pipeline("play", [
                    "audiotestsrc wave=white-noise num-buffers=20 ! "
                    "audio/x-raw,format=S16LE,rate=48000,channels=2 ! omxanalogaudiosink %s"
                    % prop])
                heard = self.heard(4)
                h = struct.unpack("<%dh" % (len(heard) // 2), heard)
                if gain == 0.0:
                    self.assertEqual({0}, set(h))
                    continue
                # The gain is applied where the tap cannot see it: scale what
                # was sent and compare.
                runs = []
                for run in self.sent():
                    s = struct.unpack("<%dh" % (len(run) // 2), run)
                    runs.append(struct.pack("<%dh" % len(s), *[(x * 0x8000) >> 16 for x in s]))
                self.assert_heard_as_sent(4, heard, runs)

    def test_start_stop_cycles(self):
        self.run_pipeline("cycles", ["20"], card="cardq")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--scenario":
        sys.exit(run_scenario(sys.argv[2], sys.argv[3:]))
    BUILD, TAP, CORE = (os.path.abspath(a) for a in sys.argv[1:4])
    del sys.argv[1:4]
    unittest.main(verbosity=2)

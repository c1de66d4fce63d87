// How well the render component keeps the clock in step with what is heard:
// it plays a train of pulses into the real-time test card while the host's
// clock is tunnelled, and compares every audio reference (the media time the
// component says is being heard) with the media time the card was playing at
// that moment. The same runs check the latency the component predicts and
// measure the CPU it takes.
#include <stdio.h>
#include <string.h>

#include "CardFixture.h"

namespace {

struct SyncCase
{
  const char *name;
  OMX_U32 rate;   ///< the stream's rate; the card plays 48000 only
  OMX_S32 scale;  ///< the clock's scale, Q16
  double p95_ms;  ///< bound on the 95th percentile of the reference error
  double max_ms;  ///< bound on the largest reference error
  double latency_p95_ms; ///< bound on the 95th percentile of the latency error
  double seconds = 3;    ///< length of the stream
};

class SyncTest : public CardTunnelTest, public ::testing::WithParamInterface<SyncCase>
{
};

constexpr size_t kFramesPerBuffer = 1024;

TEST_P(SyncTest, AudioReferencesMatchWhatTheCardPlays)
{
  const SyncCase c = GetParam();
  const double rate = c.rate;
  const size_t period = c.rate / 25; // a pulse every 40 ms of media
  const size_t offset = period / 2;
  const size_t frames = static_cast<size_t>(c.seconds * c.rate);
  std::vector<uint8_t> audio = PulseTrain(frames, period, offset, c.rate / 500);

  ASSERT_EQ(m_client.SetDevice("card:48000"), OMX_ErrorNone);
  ASSERT_TRUE(SetClockScale(c.scale));
  ASSERT_TRUE(StartBoth(c.rate));

  struct Prediction
  {
    double wall_us;    ///< when the latency was asked
    double latency_us; ///< what it said, in time
    double media_us;   ///< the media time of the buffer sent right after
  };
  std::vector<Prediction> predictions;
  double cpu0 = ProcessCpuSeconds();
  const size_t bytes_per_buffer = kFramesPerBuffer * 4;
  for (size_t pos = 0; pos < audio.size(); pos += bytes_per_buffer) {
    size_t len = std::min(bytes_per_buffer, audio.size() - pos);
    // The latency is asked once a buffer is in hand, right before it goes.
    OMX_BUFFERHEADERTYPE *b = TakeBuffer();
    ASSERT_NE(b, nullptr);
    m_free.push_back(b);
    double wall = double(HostClock_WallTime());
    OMX_U32 latency = Latency();
    if (latency != ~0u)
      predictions.push_back({wall, latency * 1e6 / 48000, double(pos / 4) * 1e6 / rate});
    ASSERT_EQ(SendTimed(audio, pos, len, c.rate), OMX_ErrorNone);
  }
  ASSERT_TRUE(WaitEndOfStream());
  double cpu = ProcessCpuSeconds() - cpu0;
  std::vector<HostClockReference> refs = HostClock_References(m_clock_h);
  ASSERT_TRUE(StopBoth());

  ASSERT_TRUE(LoadRecord());
  const size_t pulses = (frames - offset + period - 1) / period;
  std::vector<double> media_us, pulse_frames;
  ASSERT_TRUE(PulseFrames(m_record, rate, period, offset, pulses, &media_us, &pulse_frames));
  std::vector<double> errors_ms = ReferenceErrorsMs(refs, m_record, media_us, pulse_frames);
  ASSERT_GE(errors_ms.size(), frames / kFramesPerBuffer / 2) << "references kept coming";

  // A prediction is right when the buffer sent after it is heard
  // latency later; the first buffers go before the device runs.
  std::vector<double> latency_errors_ms;
  for (const Prediction &p : predictions) {
    double frame;
    if (p.media_us > 500000 && Interpolate(media_us, pulse_frames, p.media_us, &frame))
      latency_errors_ms.push_back((p.wall_us + p.latency_us - m_record.HeardAtNs(frame) / 1000) /
                                  1000);
  }

  double audio_s = double(frames) / rate;
  double p95 = AbsQuantile(errors_ms, 0.95), worst = AbsQuantile(errors_ms, 1.0);
  auto mean_of = [](const std::vector<double> &v) {
    double m = 0;
    for (double e : v)
      m += e / double(v.size());
    return m;
  };
  double mean = mean_of(errors_ms);
  printf("sync %-10s: %zu references, error p95 %.2f ms, max %.2f ms, mean %+.2f ms; "
         "latency error p95 %.2f ms, max %.2f ms, mean %+.2f ms (%zu); cpu %.4f s per s of audio\n",
         c.name, errors_ms.size(), p95, worst, mean, AbsQuantile(latency_errors_ms, 0.95),
         AbsQuantile(latency_errors_ms, 1.0), mean_of(latency_errors_ms), latency_errors_ms.size(), cpu / audio_s);
  EXPECT_LE(p95, c.p95_ms);
  EXPECT_LE(worst, c.max_ms);
  EXPECT_LE(AbsQuantile(latency_errors_ms, 0.95), c.latency_p95_ms);
  // Sanity only: a playback that takes half a core is broken, not slow.
  EXPECT_LT(cpu / audio_s, 0.5);
}

// The bounds leave room for a loaded machine (and qemu): a reference is
// computed from the device's delay a moment before the clock receives it,
// and the latency is the delay as it stood after the last write, read a
// moment later. The 95th percentiles are the accuracy; the maxima only catch
// the gross faults (a latency a whole device period, 50 ms, out).
const SyncCase kCases[] = {
    {"48k_x1", 48000, 0x10000, 2, 20, 20},
    {"44k1_x1", 44100, 0x10000, 2, 20, 20},
    {"48k_x0.99", 48000, 0x10000 - 656, 3, 20, 20},
    {"44k1_x1.01", 44100, 0x10000 + 656, 3, 20, 20},
};

// Away from 1.0 the audio still queued ahead of a buffer holds media time at
// the clock's speed, and a buffer plays for its length divided by the scale:
// a reference converting at normal speed, or a stretch by (2 - scale), is
// off by tens of milliseconds.
const SyncCase kFarCases[] = {
    {"48k_x0.9", 48000, 0xE666, 3, 20, 20},
    {"44k1_x1.1", 44100, 0x1199A, 3, 20, 20},
    {"48k_x0.5", 48000, 0x8000, 3, 20, 20},
    {"44k1_x1.5", 44100, 0x18000, 3, 20, 20},
};

std::string CaseName(const ::testing::TestParamInfo<SyncCase> &i)
{
  std::string n = i.param.name;
  for (char &ch : n)
    if (ch == '.')
      ch = '_';
  return n;
}

// Ten seconds at normal speed, with the accuracy the clock needs: 95 % of
// the references within 1 ms of what the card plays. A reference is stale
// by however long the worker was preempted between reading the delay and
// the clock taking it, which a loaded machine decides, not the component;
// so the maximum only catches gross faults, as above. The 48 kHz run is also
// the CPU figure of real-time playback (stereo, 1024-frame buffers).
const SyncCase kLongCases[] = {
    {"48k_10s", 48000, 0x10000, 1, 20, 20, 10},
    {"44k1_10s", 44100, 0x10000, 1, 20, 20, 10},
};

INSTANTIATE_TEST_SUITE_P(RatesAndScales, SyncTest, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(TenSeconds, SyncTest, ::testing::ValuesIn(kLongCases), CaseName);
INSTANTIATE_TEST_SUITE_P(FarScales, SyncTest, ::testing::ValuesIn(kFarCases), CaseName);

} // namespace

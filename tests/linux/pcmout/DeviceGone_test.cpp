// A sound card that disappears (unplugged) while the component uses it: the
// component tells the client once, becomes Invalid, and its worker ends
// instead of retrying; the client can still free it.
#include <fstream>
#include <sstream>
#include <thread>

#include "HostLog.h"
#include "CardFixture.h"

namespace {

struct GoneCase
{
  const char *name;
  const char *device;  ///< the card disconnects this many ms after it starts
  size_t frames;       ///< audio sent, at 48 kHz; the last buffer ends the stream
  bool pause_first;    ///< hold the clock (scale 0) once the card has started, for good
};

class DeviceGoneTest : public CardPlaybackTest, public ::testing::WithParamInterface<GoneCase>
{
protected:
  bool CardLogHas(const std::string &word) { return CardLogMentions(m_dir, word); }
};

TEST_P(DeviceGoneTest, ComponentFailsOnceAndItsWorkerStops)
{
  const GoneCase c = GetParam();
  hostlog::Capture cap;
  std::vector<uint8_t> audio = PulseTrain(c.frames, 4800, 0, 48);
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, 2));
  ASSERT_TRUE(SetScale(0x10000));

  // Feed until the component gives up; after that no buffer comes back.
  size_t pos = 0;
  const size_t chunk = 4096;
  RenderEvent error{};
  for (int idle = 0; idle < 100 && !m_client.WaitEvent(OMX_EventError, &error, 0);) {
    if (c.pause_first && pos > 0 && pos < audio.size() && CardLogHas("start")) {
      // Held: the card runs dry and disconnects while nothing is written;
      // the component has to notice without a write.
      ASSERT_TRUE(SetScale(0));
      for (int i = 0; i < 500 && !CardLogHas("gone"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(CardLogHas("gone")) << "the card disconnects while held";
      pos = audio.size();
    }
    if (pos < audio.size() && !m_free.empty()) {
      size_t len = std::min(chunk, audio.size() - pos);
      OMX_U32 flags = pos + len == audio.size() ? OMX_BUFFERFLAG_EOS : 0;
      ASSERT_EQ(SendOne(audio.data() + pos, len, flags), OMX_ErrorNone);
      pos += len;
      continue;
    }
    if (OMX_BUFFERHEADERTYPE *b = m_client.WaitReturned(0.1)) {
      m_free.push_back(b);
    } else if (pos >= audio.size()) {
      idle++; // everything sent: the error has to come on its own
    }
  }
  ASSERT_TRUE(m_client.WaitEvent(OMX_EventError, &error, 10)) << "the client is told";
  EXPECT_EQ(error.data1, OMX_U32(OMX_ErrorInvalidState));
  OMX_STATETYPE state = OMX_StateLoaded;
  ASSERT_EQ(m_client.omx()->GetState(m_client.handle(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateInvalid);
  EXPECT_GE(cap.count("ALSA error"), 1u);
  EXPECT_TRUE(CardLogHas("gone"));

  // Nothing keeps retrying: the process is idle once the worker is gone.
  // (A measurement window, not a wait for an event.)
  double cpu0 = ProcessCpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  double cpu = ProcessCpuSeconds() - cpu0;
  size_t errors = 0;
  for (const RenderEvent &e : m_client.Events())
    errors += e.event == OMX_EventError;
  printf("device gone %-12s: cpu after the failure %.4f s per s; %zu error event(s); "
         "%zu write error lines\n",
         c.name, cpu / wall, errors, cap.count("alsa error"));
  EXPECT_EQ(errors, 1u) << "one failure, one event";
  EXPECT_LT(cpu / wall, 0.05);
  EXPECT_LE(cap.count("alsa error"), 17u) << "the retries are bounded";
}

const GoneCase kGone[] = {
    {"playing", "card:48000,300", 48000, false},
    {"draining", "card:48000,150", 9600, false},
    {"held", "card:48000,300", 48000, true},
};

INSTANTIATE_TEST_SUITE_P(When, DeviceGoneTest, ::testing::ValuesIn(kGone),
                         [](const ::testing::TestParamInfo<GoneCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace

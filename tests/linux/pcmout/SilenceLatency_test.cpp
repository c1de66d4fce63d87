// A pause (clock scale 0) and a flush of the audio port (a seek) are heard at
// once: the card stops sounding within about a period of the command, not
// after the rest of its buffer, whether it can pause or not. After a flush
// the new audio is the next thing heard.
#include <chrono>
#include <thread>

#include "CardFixture.h"
#include "HostLog.h"

namespace {

struct SilenceCase
{
  const char *name;
  const char *device;
  bool flush;            ///< a flush of port 0, else the clock holds
  const char *card_word; ///< what the card logs when it stops sounding
  long repeats;          ///< frames that may be heard twice, at most (a card that
                         ///< cannot pause plays on between the look at its delay
                         ///< and the drop: bounded for a preempted worker)
};

void PrintTo(const SilenceCase &c, std::ostream *os)
{
  *os << c.name;
}

class SilenceLatencyTest : public CardPlaybackTest,
                           public ::testing::WithParamInterface<SilenceCase>
{
protected:
  int64_t NowNs()
  {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  /// Polls the card's log for word (bounded): the card writes it the moment
  /// it stops.
  bool WaitCardLog(const char *word)
  {
    for (int i = 0; i < 1000; i++) {
      if (CardLogMentions(m_dir, word))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  bool Flush()
  {
    if (m_client.omx()->SendCommand(m_client.handle(), OMX_CommandFlush, 0, nullptr) !=
        OMX_ErrorNone)
      return false;
    RenderEvent ev{};
    return m_client.WaitEvent(OMX_EventCmdComplete, &ev) && WaitAllBack();
  }
};

TEST_P(SilenceLatencyTest, CardFallsSilentWithinAPeriodOfTheCommand)
{
  const SilenceCase c = GetParam();
  hostlog::Capture cap;
  const unsigned rate = 48000;
  const size_t chunk = 4096, lead = 36 * chunk; // 0.77 s: the card's buffer is full
  std::vector<uint8_t> audio = TwoTones(2 * rate, rate);
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(rate, 2));
  ASSERT_TRUE(SetScale(0x10000));
  Send(std::vector<uint8_t>(audio.begin(), audio.begin() + lead), chunk);
  ASSERT_TRUE(CardLogMentions(m_dir, "start"));

  int64_t command_ns = NowNs();
  ASSERT_TRUE(c.flush ? Flush() : SetScale(0));
  ASSERT_TRUE(WaitCardLog(c.card_word)) << "the card is still sounding";
  // After a seek the new audio counts from the command (the client sends it
  // as soon as the flush completes); after a pause, the rest from the resume.
  int64_t resume_ns = c.flush ? command_ns : NowNs();
  if (!c.flush) {
    ASSERT_TRUE(SetScale(0x10000));
  }
  // After a seek, audio from elsewhere; after a pause, the rest.
  size_t from = c.flush ? audio.size() / 2 + 4 * chunk : lead;
  Send(std::vector<uint8_t>(audio.begin() + from, audio.end()), chunk, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  // The first segment ends where the card fell silent; the next one is what
  // came after the command.
  ASSERT_GE(m_record.segments.size(), 2u);
  const testcard::Segment &before = m_record.segments[0], &after = m_record.segments[1];
  double silent_ns =
      double(before.start_ns) + double(before.end - before.first) * 1e9 / double(rate);
  double silence_ms = (silent_ns - double(command_ns)) / 1e6;
  double next_ms = (double(after.start_ns) - double(resume_ns)) / 1e6;
  printf("%-16s: silent %.1f ms after the command; the %s heard %.1f ms after %s\n", c.name,
         silence_ms, c.flush ? "new audio" : "rest", next_ms,
         c.flush ? "the command" : "the resume");
  EXPECT_EQ(m_record.Count("xrun"), 0u) << "neither is an underrun";
  EXPECT_EQ(cap.count("alsa error"), 0u);
  // Before, the card played out its 200 ms buffer; the target is a period
  // (60 ms). Bounded loosely here: the card has to have stopped well before
  // its buffer ran out (a loaded machine delays the worker, not the card).
  EXPECT_LT(silence_ms, 150.0);
  // The first segment played the input from its start; after the command
  // the card goes on with the audio sent next. A card that cannot pause is
  // given again what it had not played, and the few frames it played
  // between the look at its delay and the stop come twice.
  std::vector<double> in = S16ToDouble(audio), left = m_record.ChannelS16(0),
                      right = m_record.ChannelS16(1);
  auto same_at = [&](size_t rec, long k) {
    bool same = k >= 0;
    for (size_t i = 0; same && i < 64; i++)
      same = left[rec + i] == in[2 * (size_t(k) + i)] && right[rec + i] == in[2 * (size_t(k) + i) + 1];
    return same;
  };
  long expected = static_cast<long>(c.flush ? from / 4 : before.end - before.first);
  if (c.flush) {
    // The new audio from its first frame: nothing of the old is played after
    // the flush (a buffer the worker took from the queue while the flush was
    // returning the others once was).
    long offset = -1;
    for (long d = 0; d <= 64 && offset < 0; d++)
      if (same_at(after.first + size_t(d), expected))
        offset = d;
    printf("%-16s: the new audio from its first frame, %ld frame(s) after the restart\n", c.name,
           offset);
    EXPECT_GE(offset, 0) << "the new audio is not what the card plays after the flush";
    EXPECT_EQ(offset, 0);
    return;
  }
  long found = -1;
  for (long k = expected - c.repeats; k <= expected + 32 && found < 0; k++)
    if (same_at(after.first, k))
      found = k;
  ASSERT_GE(found, 0) << "the next frames heard are not the input's near frame " << expected;
  printf("%-16s: %ld frame(s) heard twice\n", c.name, expected - found);
  EXPECT_GE(expected - found, 0) << "frames were lost";
  EXPECT_LE(expected - found, c.repeats) << "frames heard twice";
}

const SilenceCase kSilence[] = {
    {"pause", "card:48000", false, "pause", 0},
    {"pause_no_pause", "cardnopause", false, "stop", 240},
    {"flush", "card:48000", true, "stop", 0},
    {"flush_no_pause", "cardnopause", true, "stop", 0},
};

INSTANTIATE_TEST_SUITE_P(Commands, SilenceLatencyTest, ::testing::ValuesIn(kSilence),
                         [](const ::testing::TestParamInfo<SilenceCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace

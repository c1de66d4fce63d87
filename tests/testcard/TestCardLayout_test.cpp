// The virtual card's layout and abilities, as its definition states them:
// the channel maps it offers and the ones it lets an application set, the
// channel counts it takes, what each channel played under its position, and
// whether it can pause.
#include <string.h>

#include <memory>

#include "CardTest.h"

namespace {

std::string MapText(const snd_pcm_chmap_t *map)
{
  std::string text;
  for (unsigned i = 0; map && i < map->channels; i++)
    text += (i ? " " : "") + std::string(snd_pcm_chmap_name(snd_pcm_chmap_position(map->pos[i])));
  return text;
}

struct Maps
{
  const char *card;
  snd_pcm_chmap_type type;
  std::vector<std::string> maps; ///< as snd_pcm_query_chmaps answers; none for a card without
};

TEST_F(CardTest, OffersTheMapsOfItsDefinition)
{
  const Maps cases[] = {
      {"cardhdmi", SND_CHMAP_TYPE_FIXED,
       {"FL FR", "FL FR LFE FC RL RR", "FL FR LFE FC RL RR SL SR"}},
      {"cardvar", SND_CHMAP_TYPE_VAR,
       {"MONO", "FL FR", "FL FR RL RR FC LFE", "FL FR RL RR FC LFE SL SR"}},
      {"cardq", SND_CHMAP_TYPE_FIXED, {}},
  };
  for (const Maps &c : cases) {
    SCOPED_TRACE(c.card);
    ASSERT_EQ(snd_pcm_open(&m_pcm, c.card, SND_PCM_STREAM_PLAYBACK, 0), 0);
    snd_pcm_chmap_query_t **q = snd_pcm_query_chmaps(m_pcm);
    std::vector<std::string> got;
    for (snd_pcm_chmap_query_t **p = q; p && *p; p++) {
      EXPECT_EQ((*p)->type, c.type);
      got.push_back(MapText(&(*p)->map));
    }
    if (q)
      snd_pcm_free_chmaps(q);
    EXPECT_EQ(got, c.maps);
    Close();
  }
}

struct SetMap
{
  const char *card;
  unsigned channels;
  const char *map;
  bool taken;
};

// A fixed map only as listed; a free one in any order of its positions; none
// with a position the card does not have, and none on a card without maps.
TEST_F(CardTest, TakesOnlyAMapItsTypeAllowsAndRecordsIt)
{
  const SetMap cases[] = {
      {"cardhdmi", 6, "FL FR LFE FC RL RR", true},
      {"cardhdmi", 6, "FL FR FC LFE RL RR", false},
      {"cardvar", 6, "FL FR FC LFE RL RR", true},
      {"cardvar", 2, "FR FL", true},
      {"cardvar", 6, "FL FR FC LFE SL SR", false},
      {"cardvar", 6, "FL FR", false},
      {"card", 2, "FL FR", false},
  };
  for (const SetMap &c : cases) {
    SCOPED_TRACE(std::string(c.card) + " " + c.map);
    ASSERT_EQ(OpenAs(c.card, SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE, c.channels),
              0);
    std::unique_ptr<snd_pcm_chmap_t, void (*)(void *)> before(snd_pcm_get_chmap(m_pcm), free);
    std::unique_ptr<snd_pcm_chmap_t, void (*)(void *)> want(snd_pcm_chmap_parse_string(c.map),
                                                            free);
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(snd_pcm_set_chmap(m_pcm, want.get()) == 0, c.taken);
    std::unique_ptr<snd_pcm_chmap_t, void (*)(void *)> after(snd_pcm_get_chmap(m_pcm), free);
    EXPECT_EQ(MapText(after.get()), c.taken ? c.map : MapText(before.get()))
        << "the map in use is the one set, or the one it had";
    Close();
    testcard::Record rec;
    ASSERT_TRUE(rec.Load("card"));
    std::string recorded;
    for (const std::string &name : rec.chmap)
      recorded += (recorded.empty() ? "" : " ") + name;
    EXPECT_EQ(recorded, MapText(after.get()));
  }
}

TEST_F(CardTest, TakesOnlyTheChannelCountsItLists)
{
  for (unsigned channels = 1; channels <= 8; channels++) {
    bool taken = OpenAs("cardhdmi28", SND_PCM_ACCESS_RW_INTERLEAVED, SND_PCM_FORMAT_S16_LE,
                        channels) == 0;
    EXPECT_EQ(taken, channels == 2 || channels == 8) << channels << " channels";
    Close();
  }
}

struct ChannelCase
{
  const char *card;
  snd_pcm_format_t format;
  snd_pcm_access_t access;
  unsigned channels;
  const char *position; ///< the position of channel `channels - 2`, "" without a map
};

// Each channel holds its own constant; the record gives it back on that
// channel whatever the format and access, and names the position it played.
TEST_F(CardTest, RecordsEachChannelUnderItsPosition)
{
  const ChannelCase cases[] = {
      {"cardclassic", SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 6, "FC"},
      {"cardclassic", SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_NONINTERLEAVED, 8, "SL"},
      {"cards32", SND_PCM_FORMAT_S32_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 3, ""},
      {"cardfloat", SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 4, ""},
  };
  const size_t frames = 480;
  for (const ChannelCase &c : cases) {
    SCOPED_TRACE(std::string(c.card) + " " + snd_pcm_access_name(c.access));
    ASSERT_EQ(OpenAs(c.card, c.access, c.format, c.channels), 0);
    const unsigned bytes = static_cast<unsigned>(snd_pcm_format_physical_width(c.format)) / 8;
    bool interleaved = c.access == SND_PCM_ACCESS_RW_INTERLEAVED;
    std::vector<uint8_t> data(frames * c.channels * bytes);
    for (size_t f = 0; f < frames; f++)
      for (unsigned ch = 0; ch < c.channels; ch++) {
        double v = (ch + 1) / 16.0;
        uint8_t *p = &data[(interleaved ? f * c.channels + ch : ch * frames + f) * bytes];
        if (c.format == SND_PCM_FORMAT_S16_LE) {
          int16_t s = static_cast<int16_t>(v * 32768);
          memcpy(p, &s, 2);
        } else if (c.format == SND_PCM_FORMAT_S32_LE) {
          int32_t s = static_cast<int32_t>(v * 2147483648.0);
          memcpy(p, &s, 4);
        } else {
          float s = static_cast<float>(v);
          memcpy(p, &s, 4);
        }
      }
    snd_pcm_sframes_t n;
    if (interleaved) {
      n = snd_pcm_writei(m_pcm, data.data(), frames);
    } else {
      std::vector<void *> planes;
      for (unsigned ch = 0; ch < c.channels; ch++)
        planes.push_back(&data[ch * frames * bytes]);
      n = snd_pcm_writen(m_pcm, planes.data(), frames);
    }
    ASSERT_EQ(n, snd_pcm_sframes_t(frames));
    ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
    Close();

    testcard::Record rec;
    ASSERT_TRUE(rec.Load("card"));
    ASSERT_EQ(rec.channels, c.channels);
    ASSERT_EQ(rec.frames, frames);
    for (unsigned ch = 0; ch < c.channels; ch++) {
      std::vector<double> x = rec.Channel(ch);
      ASSERT_EQ(x.size(), frames);
      EXPECT_EQ(x.front(), (ch + 1) / 16.0) << "channel " << ch;
      EXPECT_EQ(x.back(), (ch + 1) / 16.0) << "channel " << ch;
    }
    if (*c.position)
      EXPECT_EQ(rec.ChannelOf(c.position), int(c.channels) - 2);
    else
      EXPECT_TRUE(rec.chmap.empty());
  }
}

// Paused, it takes nothing and hears nothing for as long as the pause lasts,
// and goes on from the frame where it stopped.
TEST_F(CardTest, PausesWhereItIsAndGoesOnFromThere)
{
  ASSERT_EQ(Open("card:48000", 48000), 0);
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_EQ(snd_pcm_hw_params_current(m_pcm, hw), 0);
  EXPECT_TRUE(snd_pcm_hw_params_can_pause(hw));
  ASSERT_EQ(WriteRamp(0, 4800), 4800); // the whole buffer: it starts
  // Paused once it has played a period or more.
  snd_pcm_sframes_t delay = 4800;
  for (int64_t t = NowNs(); delay > 3600 && NowNs() - t < 2000000000;)
    if (snd_pcm_wait(m_pcm, 100) < 0 || snd_pcm_delay(m_pcm, &delay) < 0)
      break;
  ASSERT_LE(delay, 3600);
  ASSERT_EQ(snd_pcm_pause(m_pcm, 1), 0);
  snd_pcm_sframes_t paused_delay = 0;
  ASSERT_EQ(snd_pcm_delay(m_pcm, &paused_delay), 0);
  // Long enough that a card playing on would have played a tenth of its buffer.
  int64_t t0 = NowNs();
  while (NowNs() - t0 < 50000000)
    usleep(10000);
  ASSERT_EQ(snd_pcm_delay(m_pcm, &delay), 0);
  EXPECT_EQ(delay, paused_delay);
  EXPECT_EQ(snd_pcm_state(m_pcm), SND_PCM_STATE_PAUSED);
  ASSERT_EQ(snd_pcm_pause(m_pcm, 0), 0);
  ASSERT_EQ(snd_pcm_drain(m_pcm), 0);
  Close();

  testcard::Record rec;
  ASSERT_TRUE(rec.Load("card"));
  ASSERT_EQ(rec.segments.size(), 2u);
  EXPECT_EQ(rec.segments[0].ended_by, "pause");
  EXPECT_EQ(rec.segments[1].first, rec.segments[0].end);
  EXPECT_EQ(rec.segments[0].end, uint64_t(4800 - paused_delay));
  EXPECT_EQ(rec.HeardFrames(), 4800u);
}

TEST_F(CardTest, StatesThatItCannotPauseWhenToldSo)
{
  ASSERT_EQ(Open("cardnopause", 48000), 0);
  snd_pcm_hw_params_t *hw;
  snd_pcm_hw_params_alloca(&hw);
  ASSERT_EQ(snd_pcm_hw_params_current(m_pcm, hw), 0);
  EXPECT_FALSE(snd_pcm_hw_params_can_pause(hw));
}

} // namespace

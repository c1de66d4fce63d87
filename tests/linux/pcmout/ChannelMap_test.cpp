// Every stream channel plays on the device channel of its position: the
// device's channel map is asked and set, the channels reordered to it, and a
// position the device lacks is mixed into the nearest it has. One tone per
// stream channel shows where each landed.
#include <algorithm>
#include <cstdio>

#include "CardFixture.h"
#include "HostLog.h"

namespace {

struct MapCase
{
  const char *name;
  const char *device;
  unsigned channels;              ///< the stream's
  std::vector<OMX_AUDIO_CHANNELTYPE> mapping; ///< the client's; empty leaves them all None
  bool interleaved;
  unsigned dev_channels;          ///< what the device is opened with
  const char *dev_map;            ///< the map in use ("" for a device without one)
  /// Where each stream channel lands: device positions ("FL FR"), or "#i"
  /// for channel i of a device without a map.
  std::vector<const char *> lands;
  bool whole; ///< each channel lands on one device channel at its own level
  bool told;  ///< the device took other than the stream's own (count, order, access)
};

void PrintTo(const MapCase &c, std::ostream *os)
{
  *os << c.name;
}

constexpr OMX_AUDIO_CHANNELTYPE LF = OMX_AUDIO_ChannelLF, RF = OMX_AUDIO_ChannelRF,
                                CF = OMX_AUDIO_ChannelCF, LS = OMX_AUDIO_ChannelLS,
                                RS = OMX_AUDIO_ChannelRS, LFE = OMX_AUDIO_ChannelLFE;

const MapCase kCases[] = {
    // The usual 5.1 (L R C LFE Ls Rs, the surrounds at the back) on HDMI's order: the dialogue on the
    // centre speaker, not the subwoofer; the surrounds on the rear pair.
    {"51_on_hdmi", "cardhdmi", 6, {}, true, 6, "FL FR LFE FC RL RR",
     {"FL", "FR", "FC", "LFE", "RL", "RR"}, true, true},
    // The usual 7.1 (L R C LFE Lb Rb Ls Rs) on ALSA's classic order.
    {"71_on_classic", "cardclassic", 8, {}, true, 8, "FL FR RL RR FC LFE SL SR",
     {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"}, true, true},
    // HDMI that takes 2 or 8 channels: 5.1 goes out on 8, the surrounds on
    // the rear pair (the usual 5.1 has them at the back), the sides silent.
    {"51_on_hdmi_2or8", "cardhdmi28", 6, {}, true, 8, "FL FR LFE FC RL RR SL SR",
     {"FL", "FR", "FC", "LFE", "RL", "RR"}, true, true},
    // The client's side pair (Ls Rs) on the same device: on the sides.
    {"51_side_on_hdmi_2or8", "cardhdmi28", 6, {LF, RF, CF, LFE, LS, RS}, true, 8,
     "FL FR LFE FC RL RR SL SR", {"FL", "FR", "FC", "LFE", "SL", "SR"}, true, true},
    // The client's own order (L R Ls Rs C LFE) is honoured.
    {"51_client_order_on_classic", "cardclassic", 6, {LF, RF, LS, RS, CF, LFE}, true, 6,
     "FL FR RL RR FC LFE", {"FL", "FR", "RL", "RR", "FC", "LFE"}, true, false},
    // A device whose positions may be moved is set to the stream's order.
    {"51_on_free_map", "cardvar", 6, {}, true, 6, "FL FR FC LFE RL RR",
     {"FL", "FR", "FC", "LFE", "RL", "RR"}, true, false},
    // Non-interleaved 5.1 onto an interleaved-only HDMI device.
    {"51_planar_on_hdmi", "cardhdmi", 6, {}, false, 6, "FL FR LFE FC RL RR",
     {"FL", "FR", "FC", "LFE", "RL", "RR"}, true, true},
    // A device that states no map keeps the stream's order.
    {"51_on_no_map", "card:48000", 6, {}, true, 6, "", {"#0", "#1", "#2", "#3", "#4", "#5"},
     true, false},
    // Stereo only: the centre and the LFE in both fronts, each surround in its side.
    {"51_on_stereo", "cardstereo", 6, {}, true, 2, "FL FR",
     {"FL", "FR", "FL FR", "FL FR", "FL", "FR"}, false, true},
    {"71_on_stereo", "cardstereo", 8, {}, true, 2, "FL FR",
     {"FL", "FR", "FL FR", "FL FR", "FL", "FR", "FL", "FR"}, false, true},
    // Mono on a stereo device: in both.
    {"mono_on_stereo", "cardstereo", 1, {}, true, 2, "FL FR", {"FL FR"}, false, true},
    // Three channels (the usual: L R LFE) on HDMI's 2, 6 or 8: the nearest count is 2.
    {"30_on_hdmi", "cardhdmi", 3, {}, true, 2, "FL FR", {"FL", "FR", "FL FR"}, false, true},
};

class ChannelMapTest : public CardPlaybackTest, public ::testing::WithParamInterface<MapCase>
{
};

std::vector<int> DeviceChannels(const testcard::Record &rec, const char *lands)
{
  std::vector<int> out;
  std::string word;
  for (const char *p = lands;; p++) {
    if (*p && *p != ' ') {
      word += *p;
      continue;
    }
    if (!word.empty())
      out.push_back(word[0] == '#' ? std::stoi(word.substr(1)) : rec.ChannelOf(word));
    word.clear();
    if (!*p)
      break;
  }
  return out;
}

TEST_P(ChannelMapTest, EachToneLandsOnItsPosition)
{
  const MapCase &c = GetParam();
  const double rate = 48000, amplitude = 0.1;
  const size_t frames = 28800, from = 4800, to = 24000; // a whole number of cycles of each tone
  std::vector<double> freqs;
  for (unsigned ch = 0; ch < c.channels; ch++)
    freqs.push_back(220.0 + 110.0 * ch);
  std::vector<uint8_t> bytes = ToneChannels(frames, freqs, rate, amplitude);
  const size_t frames_per_buffer = 8192 / (2 * c.channels);
  if (!c.interleaved)
    bytes = PlanarBuffers(bytes, c.channels, frames_per_buffer);

  hostlog::Capture log;
  m_client.channel_mapping = c.mapping;
  ASSERT_EQ(m_client.SetDevice(c.device), OMX_ErrorNone);
  ASSERT_TRUE(Start(48000, c.channels, 16, OMX_NumericalDataSigned, OMX_EndianLittle,
                    c.interleaved));
  ASSERT_TRUE(SetScale(0x10000));
  Send(bytes, frames_per_buffer * 2 * c.channels, OMX_BUFFERFLAG_EOS);
  ASSERT_TRUE(WaitEndOfStream());
  ASSERT_TRUE(Stop());
  ASSERT_TRUE(LoadRecord());

  ASSERT_EQ(m_record.channels, c.dev_channels);
  std::string map;
  for (const std::string &p : m_record.chmap)
    map += (map.empty() ? "" : " ") + p;
  EXPECT_EQ(map, c.dev_map);
  EXPECT_EQ(log.count("device takes", 2), c.told ? 1u : 0u)
      << "the choice is told once, when there is one";

  std::vector<std::vector<double>> out;
  for (unsigned d = 0; d < c.dev_channels; d++)
    out.push_back(m_record.Channel(d));
  ASSERT_EQ(c.lands.size(), c.channels);
  std::printf("%-28s %-10s %u ch (%s):", c.name, c.device, c.dev_channels,
              map.empty() ? "no map" : map.c_str());
  for (unsigned ch = 0; ch < c.channels; ch++) {
    std::vector<int> expected = DeviceChannels(m_record, c.lands[ch]);
    std::vector<double> level(c.dev_channels);
    std::printf(" | %u ->", ch);
    for (unsigned d = 0; d < c.dev_channels; d++) {
      level[d] = ToneAmplitude(out[d], freqs[ch], rate, from, to) / amplitude;
      if (level[d] >= 0.01)
        std::printf(" %s %.2f",
                    m_record.chmap.empty() ? ("#" + std::to_string(d)).c_str()
                                           : m_record.chmap[d].c_str(),
                    level[d]);
    }
    for (unsigned d = 0; d < c.dev_channels; d++) {
      bool wanted = std::find(expected.begin(), expected.end(), int(d)) != expected.end();
      if (wanted && c.whole)
        EXPECT_NEAR(level[d], 1.0, 0.02) << "stream channel " << ch << " on device channel " << d;
      else if (wanted)
        EXPECT_GT(level[d], 0.1) << "stream channel " << ch << " on device channel " << d;
      else
        EXPECT_LT(level[d], 0.01) << "stream channel " << ch << " on device channel " << d;
    }
    // Mixed into a pair: as loud in each.
    if (expected.size() == 2) {
      EXPECT_NEAR(level[expected[0]], level[expected[1]], 0.01) << "stream channel " << ch;
    }
  }
  std::printf("\n");
}

INSTANTIATE_TEST_SUITE_P(StreamAndDevice, ChannelMapTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MapCase> &i) {
                           return std::string(i.param.name);
                         });

} // namespace

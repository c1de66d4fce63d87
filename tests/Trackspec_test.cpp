/*
 * Checks that a track record starts empty, empties itself on Clear and leaves the extradata block
 * it points at to its owner. fill gives the members non-default values and expect_empty looks for
 * each one's zero, so running one after the other shows a member that Clear forgot.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "Trackspec.h"

namespace
{

// The values only have to differ from those in expect_empty. A member added to the record needs a
// line in both helpers.
void fill(CTrackspec &t, void *extra, unsigned size)
{
  t.codec = AV_CODEC_ID_SUBRIP;
  t.software = t.forced_aspect = t.vfr = t.stills = t.ptsinvalid = true;
  t.fpsscale = 1001;
  t.fpsrate = 30000;
  t.height = 1080;
  t.width = 1920;
  t.aspect = 1.78f;
  t.level = 41;
  t.profile = 100;
  t.orientation = 90;
  t.channels = 2;
  t.samplerate = 48000;
  t.bitrate = 192000;
  t.blockalign = 4;
  t.bitspersample = 16;
  t.identifier = 7;
  t.extradata = extra;
  t.extrasize = size;
  t.codec_tag = 0x31637661;
  t.framesize = 1152;
  t.syncword = 0x0b77;
}

void expect_empty(const CTrackspec &t)
{
  EXPECT_EQ(t.codec, AV_CODEC_ID_NONE);
  EXPECT_FALSE(t.software);
  EXPECT_EQ(t.fpsscale, 0);
  EXPECT_EQ(t.fpsrate, 0);
  EXPECT_EQ(t.height, 0);
  EXPECT_EQ(t.width, 0);
  EXPECT_EQ(t.aspect, 0.0f);
  EXPECT_FALSE(t.forced_aspect);
  EXPECT_FALSE(t.vfr);
  EXPECT_FALSE(t.stills);
  EXPECT_EQ(t.level, 0);
  EXPECT_EQ(t.profile, 0);
  EXPECT_FALSE(t.ptsinvalid);
  EXPECT_EQ(t.orientation, 0);
  EXPECT_EQ(t.channels, 0);
  EXPECT_EQ(t.samplerate, 0);
  EXPECT_EQ(t.bitrate, 0);
  EXPECT_EQ(t.blockalign, 0);
  EXPECT_EQ(t.bitspersample, 0);
  EXPECT_EQ(t.identifier, 0);
  EXPECT_EQ(t.extradata, nullptr);
  EXPECT_EQ(t.extrasize, 0u);
  EXPECT_EQ(t.codec_tag, 0u);
  EXPECT_EQ(t.framesize, 0u);
  EXPECT_EQ(t.syncword, 0u);
}

} // namespace

TEST(Trackspec, NewRecordIsEmpty)
{
  // Placement into dirty memory: every member must be set, not left over.
  alignas(CTrackspec) unsigned char raw[sizeof(CTrackspec)];
  // With no zero byte in the pattern, a leftover number or pointer cannot pass as empty by chance.
  memset(raw, 0xa5, sizeof raw);
  CTrackspec *t = new (raw) CTrackspec();
  expect_empty(*t);
  t->~CTrackspec();
}

TEST(Trackspec, ClearEmptiesEveryMemberAndLeavesExtraDataAlone)
{
  auto *extra = static_cast<unsigned char *>(malloc(16));
  memset(extra, 0x5a, 16);
  CTrackspec t;
  fill(t, extra, 16);
  t.Clear();
  expect_empty(t);
  // Still allocated and untouched: ASan reports a use after free otherwise.
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(extra[i], 0x5a);
  free(extra);
}

TEST(Trackspec, DestroyingARecordOrItsCopyReleasesNoExtraData)
{
  auto *extra = static_cast<unsigned char *>(malloc(8));
  memset(extra, 0x11, 8);
  {
    // The scope ends both records before the bytes are read again, so a destructor that freed
    // extradata would show in the loop or as a double free.
    CTrackspec t;
    fill(t, extra, 8);
    CTrackspec copy = t;
    EXPECT_EQ(copy.extradata, extra);
    EXPECT_EQ(copy.extrasize, 8u);
    EXPECT_EQ(copy.codec, AV_CODEC_ID_SUBRIP);
    EXPECT_EQ(copy.syncword, 0x0b77u);
  }
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(extra[i], 0x11);
  free(extra);
}

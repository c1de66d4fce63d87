#pragma once
// A test of the virtual card driven with plain ALSA calls, in a directory of
// its own where the card writes its record.
#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestCard.h"

inline int64_t NowNs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

class CardTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    testcard::Use();
    char tmpl[] = "/tmp/testcardXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    m_old_cwd = cwd;
    ASSERT_EQ(chdir(m_dir.c_str()), 0);
  }
  void TearDown() override
  {
    if (m_pcm)
      snd_pcm_close(m_pcm);
    EXPECT_EQ(chdir(m_old_cwd.c_str()), 0);
    unlink((m_dir + "/card.raw").c_str());
    unlink((m_dir + "/card.log").c_str());
    rmdir(m_dir.c_str());
  }
  /// Opens name as stereo S16 at rate with a buffer of 100 ms; the ALSA result.
  int Open(const char *name, unsigned rate, bool exact_rate = false)
  {
    int err = snd_pcm_open(&m_pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0)
      return err;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(m_pcm, hw);
    snd_pcm_uframes_t buffer = rate / 10, period = rate / 40;
    if ((err = snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(m_pcm, hw, 2)) < 0 ||
        (err = exact_rate ? snd_pcm_hw_params_set_rate(m_pcm, hw, rate, 0)
                          : snd_pcm_hw_params_set_rate_near(m_pcm, hw, &rate, nullptr)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr)) < 0)
      return err;
    return snd_pcm_hw_params(m_pcm, hw);
  }
  /// Opens name with this access, format and channel count at 48 kHz, with
  /// a buffer of 100 ms; the ALSA result.
  int OpenAs(const char *name, snd_pcm_access_t access, snd_pcm_format_t format,
             unsigned channels)
  {
    int err = snd_pcm_open(&m_pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
    if (err < 0) {
      m_pcm = nullptr;
      return err;
    }
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(m_pcm, hw);
    snd_pcm_uframes_t buffer = 4800, period = 1200;
    if ((err = snd_pcm_hw_params_set_access(m_pcm, hw, access)) < 0 ||
        (err = snd_pcm_hw_params_set_format(m_pcm, hw, format)) < 0 ||
        (err = snd_pcm_hw_params_set_channels(m_pcm, hw, channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(m_pcm, hw, 48000, 0)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size_near(m_pcm, hw, &buffer)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, nullptr)) < 0)
      return err;
    return snd_pcm_hw_params(m_pcm, hw);
  }
  /// Closes the card, so that its record is complete.
  void Close()
  {
    if (m_pcm)
      snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }
  /// Writes frames of a counting ramp from `from` in one blocking call.
  snd_pcm_sframes_t WriteRamp(size_t from, size_t frames)
  {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < frames; i++)
      s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(from + i);
    return snd_pcm_writei(m_pcm, s.data(), frames);
  }

  snd_pcm_t *m_pcm = nullptr;
  std::string m_dir, m_old_cwd;
};

// The render component's PCM mode, configurations and extension names.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "HostLog.h"
#include "RenderClient.h"
#include "linux/pcmout/alsasink.h"

namespace {

// Each test gets a fresh component in SetUp, calls its SetParameter, SetConfig or
// GetExtensionIndex through the client, and judges the call twice: by the returned code and by the
// fields the component then holds, read directly through Sink(). Two tests also take the component
// to Idle, where the answer to a PCM mode depends on whether the audio port is enabled. Port and
// state changes follow one pattern there: send the command, allocate or free the buffers it needs,
// then wait for its completion. The last test repeats the PCM call from a second thread while the
// main thread switches the port.
class ParamsTest : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_TRUE(m_client.Create()); }
  OMX_ALSASINK *Sink() { return pcmoutsink_from_handle(m_client.handle()); }

  RenderClient m_client;
};

// Channels, interleaving and rate are fixed at valid values, so the arguments alone decide whether
// the component accepts the result.
OMX_AUDIO_PARAM_PCMMODETYPE Pcm(OMX_U32 port, OMX_AUDIO_PCMMODETYPE mode, OMX_U32 bits,
                                OMX_NUMERICALDATATYPE num, OMX_ENDIANTYPE endian)
{
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  // The zeroing has to precede omx_init, which it would otherwise wipe out. It also gives the
  // fields not set below a known value, which the tests need because they compare whole structures
  // with memcmp.
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nPortIndex = port;
  pcm.nChannels = 2;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nSamplingRate = 44100;
  pcm.ePCMMode = mode;
  pcm.nBitPerSample = bits;
  pcm.eNumData = num;
  pcm.eEndian = endian;
  return pcm;
}

} // namespace

// Mode, width, sign and byte order together select the format. The 8-bit rows are little-endian
// only, because the big-endian forms are refused in the next test. The 24-bit rows expect S24,
// ALSA's format with each sample in four bytes, not the packed three-byte S24_3.
TEST_F(ParamsTest, EveryPcmDescriptionMapsToItsAlsaFormat)
{
  constexpr auto S = OMX_NumericalDataSigned, U = OMX_NumericalDataUnsigned;
  constexpr auto LE = OMX_EndianLittle, BE = OMX_EndianBig;
  constexpr auto Lin = OMX_AUDIO_PCMModeLinear;
  struct
  {
    OMX_AUDIO_PCMMODETYPE mode;
    OMX_U32 bits;
    OMX_NUMERICALDATATYPE num;
    OMX_ENDIANTYPE endian;
    snd_pcm_format_t fmt;
  } rows[] = {
      {Lin, 8, S, LE, SND_PCM_FORMAT_S8},       {Lin, 8, U, LE, SND_PCM_FORMAT_U8},
      {Lin, 16, S, LE, SND_PCM_FORMAT_S16_LE},  {Lin, 16, U, LE, SND_PCM_FORMAT_U16_LE},
      {Lin, 16, S, BE, SND_PCM_FORMAT_S16_BE},  {Lin, 16, U, BE, SND_PCM_FORMAT_U16_BE},
      {Lin, 24, S, LE, SND_PCM_FORMAT_S24_LE},  {Lin, 24, U, LE, SND_PCM_FORMAT_U24_LE},
      {Lin, 24, S, BE, SND_PCM_FORMAT_S24_BE},  {Lin, 24, U, BE, SND_PCM_FORMAT_U24_BE},
      {Lin, 32, S, LE, SND_PCM_FORMAT_S32_LE},  {Lin, 32, U, LE, SND_PCM_FORMAT_U32_LE},
      {Lin, 32, S, BE, SND_PCM_FORMAT_S32_BE},  {Lin, 32, U, BE, SND_PCM_FORMAT_U32_BE},
      {OMX_AUDIO_PCMModeALaw, 8, U, LE, SND_PCM_FORMAT_A_LAW},
      {OMX_AUDIO_PCMModeMULaw, 8, U, LE, SND_PCM_FORMAT_MU_LAW},
  };
  for (const auto &r : rows) {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm = Pcm(0, r.mode, r.bits, r.num, r.endian);
    ASSERT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &pcm),
              OMX_ErrorNone)
        << snd_pcm_format_name(r.fmt);
    // No two rows share a format, so from the second row on a call that reported success without
    // updating the format would fail here.
    EXPECT_EQ(Sink()->pcm_format, r.fmt) << snd_pcm_format_name(r.fmt);
    EXPECT_EQ(memcmp(&Sink()->pcm, &pcm, sizeof pcm), 0) << "stored as sent";
  }
}

// One accepted mode is set first, then each case breaks a rule, and after every refusal both the
// format and the stored structure must still be those of the accepted mode.
TEST_F(ParamsTest, RefusedPcmDescriptionsChangeNothing)
{
  constexpr auto S = OMX_NumericalDataSigned, U = OMX_NumericalDataUnsigned;
  OMX_AUDIO_PARAM_PCMMODETYPE good = Pcm(0, OMX_AUDIO_PCMModeLinear, 16, S, OMX_EndianLittle);
  ASSERT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &good),
            OMX_ErrorNone);
  // These copies differ from the accepted mode in one header field each, so the refusal can only
  // come from the size or the version.
  OMX_AUDIO_PARAM_PCMMODETYPE small = good, old_version = good;
  small.nSize = sizeof small - 1;
  old_version.nVersion.s.nStep = 1;
  // Modes the worker could never play.
  OMX_AUDIO_PARAM_PCMMODETYPE no_channels = good, too_many = good, no_rate = good;
  no_channels.nChannels = 0;
  // This is the smallest count above the limit.
  too_many.nChannels = PCMOUT_MAX_CHANNELS + 1;
  no_rate.nSamplingRate = 0;
  struct
  {
    const char *what;
    OMX_AUDIO_PARAM_PCMMODETYPE pcm;
    // The expected code separates two kinds of wrong port: port 1 exists but carries the clock,
    // which gives OMX_ErrorBadParameter, while port 2 gives OMX_ErrorBadPortIndex. Both send an
    // 8-bit signed mode that port 0 accepts.
    OMX_ERRORTYPE err;
  } cases[] = {
      {"8-bit big-endian", Pcm(0, OMX_AUDIO_PCMModeLinear, 8, S, OMX_EndianBig),
       OMX_ErrorBadParameter},
      {"signed A-law", Pcm(0, OMX_AUDIO_PCMModeALaw, 8, S, OMX_EndianLittle),
       OMX_ErrorBadParameter},
      {"20 bits", Pcm(0, OMX_AUDIO_PCMModeLinear, 20, S, OMX_EndianLittle), OMX_ErrorBadParameter},
      {"unsigned mu-law big-endian", Pcm(0, OMX_AUDIO_PCMModeMULaw, 8, U, OMX_EndianBig),
       OMX_ErrorBadParameter},
      {"clock port", Pcm(1, OMX_AUDIO_PCMModeLinear, 8, S, OMX_EndianLittle),
       OMX_ErrorBadParameter},
      {"port 2", Pcm(2, OMX_AUDIO_PCMModeLinear, 8, S, OMX_EndianLittle), OMX_ErrorBadPortIndex},
      {"too small", small, OMX_ErrorBadParameter},
      {"version 1.1.2.1", old_version, OMX_ErrorVersionMismatch},
      {"0 channels", no_channels, OMX_ErrorBadParameter},
      {"too many channels", too_many, OMX_ErrorBadParameter},
      {"rate 0", no_rate, OMX_ErrorBadParameter},
  };
  for (auto &c : cases) {
    EXPECT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &c.pcm),
              c.err)
        << c.what;
    EXPECT_EQ(Sink()->pcm_format, SND_PCM_FORMAT_S16_LE) << c.what;
    // Several cases, such as a zero rate, would still map to S16_LE, so the format check alone
    // would miss them being stored. Comparing the whole structure catches that.
    EXPECT_EQ(memcmp(&Sink()->pcm, &good, sizeof good), 0) << c.what;
  }

  // The capture starts after the loop, so the single line expected below belongs to the port
  // definition call.
  hostlog::Capture cap;
  OMX_PARAM_PORTDEFINITIONTYPE def;
  omx_init(def);
  EXPECT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamPortDefinition, &def),
            OMX_ErrorNotImplemented);
  char expected[128];
  snprintf(expected, sizeof expected, "[%p] pcmoutsink_set_parameter: UNSUPPORTED %x, %p\n",
           m_client.handle(), unsigned(OMX_IndexParamPortDefinition), static_cast<void *>(&def));
  // The component thread's own "start" line may come at any time.
  std::vector<hostlog::Line> lines = cap.matching("pcmoutsink_set_parameter");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, expected);
  EXPECT_EQ(lines[0].level, 2);
}

// The same call is made twice in Idle, first with the audio port enabled and then with it
// disabled, so the port is what changes the answer.
TEST_F(ParamsTest, PcmModeOutsideLoadedOnlyWithTheAudioPortDisabled)
{
  OMX_AUDIO_PARAM_PCMMODETYPE pcm =
      Pcm(0, OMX_AUDIO_PCMModeLinear, 16, OMX_NumericalDataSigned, OMX_EndianLittle);
  // Idle with only the audio port enabled.
  ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  // The clock port must be disabled before Idle is requested, since the transition waits for every
  // enabled port to have its buffers and no clock buffer is allocated here.
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 1));
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  // The buffers are allocated between the command and the wait: Idle is complete only once the
  // port is populated, so waiting first would time out.
  std::vector<OMX_BUFFERHEADERTYPE *> bufs = m_client.AllocateAudio(4);
  ASSERT_EQ(bufs.size(), 4u);
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));
  EXPECT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &pcm),
            OMX_ErrorIncorrectStateOperation);

  // Disabling works the other way round and completes only after the port's buffers have been
  // freed.
  ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
  for (OMX_BUFFERHEADERTYPE *b : bufs)
    m_client.omx()->FreeBuffer(m_client.handle(), 0, b);
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 0));
  EXPECT_EQ(m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &pcm),
            OMX_ErrorNone);
  EXPECT_EQ(Sink()->pcm_format, SND_PCM_FORMAT_S16_LE);
}

// The limits differ by one: the structure carries up to 16 bytes, while the component keeps 15 and
// a terminator. Of the 20 letters in the second case, "abcdefghijklmnop" is sent and
// "abcdefghijklmno" is kept.
TEST_F(ParamsTest, AudioDestinationKeepsAtMostFifteenCharacters)
{
  struct
  {
    const char *sent;
    const char *kept;
  } cases[] = {{"hw:0,0", "hw:0,0"},
               {"abcdefghijklmnopqrst", "abcdefghijklmno"},
               {"", ""},
               {"0123456789abcdef", "0123456789abcde"}};
  for (const auto &c : cases) {
    hostlog::Capture cap;
    OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
    // The zeroed field terminates the names shorter than 16 bytes, as the copy below brings no
    // terminator.
    memset(&dest, 0, sizeof dest);
    omx_init(dest);
    // Up to all 16 bytes, without a terminator when the name fills them.
    memcpy(dest.sName, c.sent, std::min(strlen(c.sent), sizeof dest.sName));
    ASSERT_EQ(
        m_client.omx()->SetConfig(m_client.handle(), OMX_IndexConfigBrcmAudioDestination, &dest),
        OMX_ErrorNone);
    EXPECT_STREQ(Sink()->device_name, c.kept);
    // The rest of the field must be zero too. The empty name follows a 15-character one, so
    // leftovers of the earlier name would show here.
    for (size_t i = strlen(c.kept); i < sizeof Sink()->device_name; i++)
      EXPECT_EQ(Sink()->device_name[i], '\0');
    // The log line shows the name as sent, up to 16 bytes, and so can be one character longer than
    // the name kept.
    std::string expected = "OMX_IndexConfigBrcmAudioDestination " +
                           std::string(c.sent).substr(0, sizeof dest.sName) + "\n";
    EXPECT_EQ(cap.count(expected, 0), 1u) << c.sent;
  }
}

TEST_F(ParamsTest, OtherConfigurationsAndExtensionNames)
{
  hostlog::Capture cap;
  OMX_CONFIG_BOOLEANTYPE b;
  omx_init(b);
  b.bEnabled = OMX_TRUE;
  EXPECT_EQ(
      m_client.omx()->SetConfig(m_client.handle(), OMX_IndexConfigBrcmClockReferenceSource, &b),
      OMX_ErrorNone);
  EXPECT_EQ(cap.count("pcmoutsink_set_config: OMX_IndexConfigBrcmClockReferenceSource 1\n", 0), 1u);
  b.nSize = sizeof b - 1;
  EXPECT_EQ(
      m_client.omx()->SetConfig(m_client.handle(), OMX_IndexConfigBrcmClockReferenceSource, &b),
      OMX_ErrorBadParameter);
  // The structure is still one byte short, yet the answer is OMX_ErrorNotImplemented and not
  // OMX_ErrorBadParameter: an index that is not handled is refused whatever its structure looks
  // like.
  EXPECT_EQ(m_client.omx()->SetConfig(m_client.handle(), OMX_IndexConfigAudioVolume, &b),
            OMX_ErrorNotImplemented);
  EXPECT_EQ(cap.count("pcmoutsink_set_config: UNSUPPORTED", 2), 1u);

  // A start value that is no real index lets the check after both calls show that a refused lookup
  // leaves the output untouched.
  OMX_INDEXTYPE index = OMX_IndexMax;
  EXPECT_EQ(m_client.omx()->GetExtensionIndex(m_client.handle(),
                                              const_cast<OMX_STRING>("OMX.any.name"), &index),
            OMX_ErrorNotImplemented);
  // A null name is refused like an unknown one, and the log prints it as '(null)'.
  EXPECT_EQ(m_client.omx()->GetExtensionIndex(m_client.handle(), nullptr, &index),
            OMX_ErrorNotImplemented);
  EXPECT_EQ(index, OMX_IndexMax);
  EXPECT_EQ(cap.count("pcmoutsink_get_extension_index: UNSUPPORTED 'OMX.any.name', ", 2), 1u);
  EXPECT_EQ(cap.count("pcmoutsink_get_extension_index: UNSUPPORTED '(null)', ", 2), 1u);
}

TEST_F(ParamsTest, PcmModeWhileTheAudioPortIsDisabledAndEnabledAgain)
{
  // The enabled test and the write are one step against the port commands:
  // each answer is one of the two, and the run is clean under the race
  // detector.
  ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 1), OMX_ErrorNone);
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 1));
  ASSERT_EQ(m_client.Command(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNone);
  std::vector<OMX_BUFFERHEADERTYPE *> bufs = m_client.AllocateAudio(4);
  ASSERT_EQ(bufs.size(), 4u);
  ASSERT_TRUE(m_client.WaitComplete(OMX_CommandStateSet, OMX_StateIdle));

  // Both threads use these while the setter runs: the main loop reads the counters to decide when
  // it has seen enough, and the setter reads the stop flag.
  std::atomic<bool> stop{false};
  // An answer counts as taken when the port was disabled and as refused when it was enabled. The
  // component stays in Idle throughout, so nothing should land in the third counter.
  std::atomic<int> taken{0}, refused{0}, other{0};
  std::thread setter([&] {
    OMX_AUDIO_PARAM_PCMMODETYPE pcm =
        Pcm(0, OMX_AUDIO_PCMModeLinear, 16, OMX_NumericalDataSigned, OMX_EndianLittle);
    while (!stop) {
      OMX_ERRORTYPE err =
          m_client.omx()->SetParameter(m_client.handle(), OMX_IndexParamAudioPcm, &pcm);
      (err == OMX_ErrorNone ? taken : err == OMX_ErrorIncorrectStateOperation ? refused : other)++;
    }
  });
  // Enough rounds that the setter surely ran during the commands.
  for (int i = 0; i < 1000 && (i < 20 || taken + refused < 100); i++) {
    // A round disables and re-enables the port. At least 20 rounds run, then more until the setter
    // has had 100 answers, with 1000 as the ceiling.
    ASSERT_EQ(m_client.Command(OMX_CommandPortDisable, 0), OMX_ErrorNone);
    for (OMX_BUFFERHEADERTYPE *b : bufs)
      EXPECT_EQ(m_client.omx()->FreeBuffer(m_client.handle(), 0, b), OMX_ErrorNone);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortDisable, 0));
    ASSERT_EQ(m_client.Command(OMX_CommandPortEnable, 0), OMX_ErrorNone);
    // The old headers were freed above, so the list is replaced before the next round frees it
    // again.
    bufs = m_client.AllocateAudio(4);
    ASSERT_EQ(bufs.size(), 4u);
    ASSERT_TRUE(m_client.WaitComplete(OMX_CommandPortEnable, 0));
  }
  stop = true;
  // The setter uses this function's locals by reference, so it has to end before they go out of
  // scope. Joining also makes the count below final.
  setter.join();
  EXPECT_EQ(other, 0);
}

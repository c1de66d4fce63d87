// Real media files, made at test time with ffmpeg, played into WAV files:
// every container and codec kind the player takes, and subtitles from a file
// beside the media, from -s, and from a SubRip stream inside Matroska.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "PlayerRun.h"

using namespace pmtest;

namespace
{

const char kAss[] = R"([Script Info]
ScriptType: v4.00+
PlayResX: 384
PlayResY: 288

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:02.20,0:00:02.80,Default,,0,0,0,,<b>bold</b> end
Dialogue: 0,0:00:00.50,0:00:01.20,Default,,0,0,0,,{\i1}First{\i0} line\NSecond line
Dialogue: 0,0:00:01.50,0:00:02.00,Default,,0,0,0,,{\an8\c&H00FFFF&}Top, with a comma
)";

const char kSrt[] = "1\n00:00:00,500 --> 0:00:01,500\nHello <i>there</i>\n\n"
                    "2\n00:00:01,800 --> 0:00:02,400\nSecond, with a comma\n";

const std::vector<std::string> kAssLines = {
    "[0:00:00.500 --> 0:00:01.200] First line / Second line",
    "[0:00:01.500 --> 0:00:02.000] Top, with a comma",
    "[0:00:02.200 --> 0:00:02.800] bold end",
};
const std::vector<std::string> kSrtLines = {
    "[0:00:00.500 --> 0:00:01.500] Hello there",
    "[0:00:01.800 --> 0:00:02.400] Second, with a comma",
};

// One channel of a 16-bit WAV file's samples.
std::vector<int16_t> ChannelSamples(const std::string &path, int channel, int channels)
{
  std::ifstream f(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t at = d.find("data");
  std::vector<int16_t> out;
  if (at == std::string::npos)
    return out;
  for (size_t i = at + 8 + 2 * static_cast<size_t>(channel); i + 2 <= d.size();
       i += 2 * static_cast<size_t>(channels)) {
    int16_t v;
    memcpy(&v, d.data() + i, 2);
    out.push_back(v);
  }
  return out;
}

// The frequency of a tone between two times (s), by its rising zero crossings.
double ToneHz(const std::vector<int16_t> &s, int rate, double from, double to)
{
  size_t a = static_cast<size_t>(from * rate), b = static_cast<size_t>(to * rate);
  if (b > s.size() || a + 1 >= b)
    return 0;
  int rises = 0;
  for (size_t i = a + 1; i < b; i++)
    rises += s[i - 1] < 0 && s[i] >= 0;
  return rises / (to - from);
}

// Media made once for the suite.
class PlayerFiles : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    media = new TempDir;
    const std::string sine = "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=";
    WriteFile(*media / "tone.ass", kAss);
    WriteFile(*media / "subs.srt", kSrt);
    made = Shell(media->path(), sine + "44100:duration=3 -ac 2 -c:a flac tone.flac") &&
           Shell(media->path(), sine + "48000:duration=2 -ac 2 -c:a flac -sample_fmt s32 "
                                       "-bits_per_raw_sample 24 deep.flac") &&
           Shell(media->path(), sine + "48000:duration=2 -ac 2 -c:a libopus t.opus") &&
           Shell(media->path(), sine + "192000:duration=2 -ac 2 -c:a flac -sample_fmt s32 "
                                       "-bits_per_raw_sample 24 hires.flac") &&
           Shell(media->path(), sine + "44100:duration=2 -ac 2 -c:a libvorbis t.ogg") &&
           Shell(media->path(), sine + "44100:duration=2 -ac 1 -c:a libmp3lame t.mp3") &&
           Shell(media->path(), sine + "48000:duration=2 -ac 2 -c:a aac t.m4a") &&
           Shell(media->path(), sine + "22050:duration=1 -ac 1 -c:a pcm_s16le t.wav") &&
           // A DTS stream as the samples of a PCM WAV file (as on a DTS CD).
           Shell(media->path(), sine + "48000:duration=2 -ac 2 -c:a dca -strict -2 t.dts") &&
           Shell(media->path(), "ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -i t.dts "
                                "-c:a pcm_s16le dts.wav") &&
           // Video running on for 3 s after the audio ends.
           Shell(media->path(), "ffmpeg -v error -y -f lavfi -i testsrc=duration=6:size=64x48:rate=10 " +
                                    sine.substr(sine.find("-f lavfi")) +
                                    "44100:duration=3 -ac 2 -c:v mpeg4 -c:a aac video.mp4") &&
           Shell(media->path(), sine + "44100:duration=3 -i subs.srt -map 0:a -map 1:s -ac 2 "
                                       "-c:a flac -c:s srt with-subs.mkv") &&
           // MP3 files joined end to end: the rate, or the channels, change at 2 s.
           Shell(media->path(), sine + "44100:duration=2 -ac 2 " + kBareMp3 + " s44.mp3") &&
           Shell(media->path(), sine + "22050:duration=2 -ac 2 " + kBareMp3 + " s22.mp3") &&
           Shell(media->path(), sine + "44100:duration=2 -ac 1 " + kBareMp3 + " m44.mp3") &&
           Shell(media->path(), "cat s44.mp3 s22.mp3 > rate-change.mp3") &&
           Shell(media->path(), "cat m44.mp3 s44.mp3 > channel-change.mp3");
  }
  static void TearDownTestSuite()
  {
    delete media;
    media = nullptr;
  }
  void SetUp() override
  {
    ASSERT_TRUE(made) << "ffmpeg could not make the test media";
  }

  // Plays name from the media folder into out.wav in a folder of the test's own.
  RunResult Play(const std::string &name, std::vector<std::string> extra = {})
  {
    std::vector<std::string> args = {*media / name, "-o", out / "out.wav"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunPlayer(args, out.path());
  }

  // MP3 frames alone, no tags, as a stream cut from a broadcast.
  static constexpr const char *kBareMp3 = "-c:a libmp3lame -id3v2_version 0 -write_xing 0";
  static TempDir *media;
  static bool made;
  TempDir out;
};

TempDir *PlayerFiles::media = nullptr;
bool PlayerFiles::made = false;

} // namespace

TEST_F(PlayerFiles, EachKindPlaysAtItsOwnRateAndChannelsWithEveryFrame)
{
  // Lossy codecs may add or trim a frame block at either end; the length
  // shown is the audio stream's.
  const struct {
    const char *name;
    int rate, channels, bits;
    uint64_t frames, slack;
    const char *length;
  } cases[] = {
      {"tone.flac", 44100, 2, 16, 132300, 512, "0:00:03.000"},
      {"deep.flac", 48000, 2, 32, 96000, 512, "0:00:02.000"}, // 24-bit source: played as 32 bits
      {"t.opus", 48000, 2, 16, 96000, 2048, "0:00:02.006"},
      {"t.ogg", 44100, 2, 16, 88200, 2048, "0:00:02.000"},
      {"t.mp3", 44100, 1, 16, 88200, 2400, "0:00:02.037"},
      {"t.m4a", 48000, 2, 16, 96000, 2048, "0:00:02.000"},
      {"t.wav", 22050, 1, 16, 22050, 512, "0:00:01.000"},
      {"with-subs.mkv", 44100, 2, 16, 132300, 512, "0:00:03.000"},
      {"video.mp4", 44100, 2, 16, 132300, 2048, "0:00:03.000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Play(c.name, {"--no-subtitles"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(std::string(", ") + c.length + "\n"), std::string::npos) << r.out;
    Wav w = ReadWav(out / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.sizes_final);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.bits, c.bits);
    EXPECT_GE(w.frames + c.slack, c.frames);
    EXPECT_LE(w.frames, c.frames + c.slack);
    EXPECT_TRUE(SubtitleLines(r.out).empty()) << r.out;
  }
}

TEST_F(PlayerFiles, CompressedAudioInAWavFileIsDecodedNotPlayedAsSamples)
{
  // A WAV file's data is probed only so far (its PCM needs no probing): far
  // enough to tell a DTS stream, which would otherwise be heard as noise.
  RunResult r = Play("dts.wav", {"--no-subtitles"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("dts.wav: dca, 48000 Hz, 2 channels"), std::string::npos) << r.out;
}

TEST_F(PlayerFiles, AssBesideTheMediaShowsWithoutOverridesAndWithLineBreaks)
{
  RunResult r = Play("tone.flac");
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("subtitles from " + *media / "tone.ass"), std::string::npos) << r.out;
  // In time order, though the file lists them otherwise.
  EXPECT_EQ(SubtitleLines(r.out), kAssLines) << r.out;
}

TEST_F(PlayerFiles, SubtitleFileGivenOnTheCommandLineWinsOverTheOneBeside)
{
  RunResult r = Play("tone.flac", {"-s", *media / "subs.srt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SubtitleLines(r.out), kSrtLines) << r.out;
}

TEST_F(PlayerFiles, SubRipStreamInsideMatroskaShowsInTime)
{
  RunResult r = Play("with-subs.mkv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("subtitles from the media's own subtitle stream"), std::string::npos);
  EXPECT_EQ(SubtitleLines(r.out), kSrtLines) << r.out;
  Wav w = ReadWav(out / "out.wav");
  EXPECT_EQ(w.frames, 132300u);
}

TEST_F(PlayerFiles, SeekBeforePlayingStartsAudioAndSubtitlesThere)
{
  RunResult r = Play("with-subs.mkv", {"--start", "1.6"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SubtitleLines(r.out), std::vector<std::string>{kSrtLines[1]}) << r.out;
  Wav w = ReadWav(out / "out.wav");
  EXPECT_GE(w.frames + 512, 132300u - 70560u); // 1.6 s at 44.1 kHz
  EXPECT_LE(w.frames, 132300u - 70560u + 512);
}

TEST_F(PlayerFiles, RateOrChannelChangeMidwayPlaysOnInTheOpeningFormatAtTheRightPitch)
{
  // 2 s of 440 Hz, then 2 s more in another format; each MP3 adds its
  // encoder's delay and padding (under 0.1 s).
  const struct {
    const char *name;
    int channels;
  } cases[] = {
      {"rate-change.mp3", 2},    // 44.1 kHz, then 22.05 kHz
      {"channel-change.mp3", 1}, // mono, then stereo
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Play(c.name, {"--no-subtitles"});
    ASSERT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Wav w = ReadWav(out / "out.wav");
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.rate, 44100);
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_GE(w.frames, 4 * 44100u);
    EXPECT_LE(w.frames, 4 * 44100u + 44100u / 10);
    std::vector<int16_t> s = ChannelSamples(out / "out.wav", 0, w.channels);
    EXPECT_NEAR(ToneHz(s, w.rate, 0.5, 1.5), 440, 3);
    EXPECT_NEAR(ToneHz(s, w.rate, 2.5, 3.5), 440, 3);
  }
}

TEST_F(PlayerFiles, LegacyEncodedSubtitlesShowInUtf8)
{
  // The same French lines in UTF-8 and in the legacy encodings of old
  // subtitle files (iconv writes them), and a file read as the user says.
  const std::string french =
      "1\n00:00:00,500 --> 0:00:01,000\nCafé crème à l'hôtel, déjà vu\n\n"
      "2\n00:00:01,200 --> 0:00:01,800\nÇa coûte 5 € — une affaire, non ?\n\n"
      "3\n00:00:02,000 --> 0:00:02,500\nLà-bas, près de la forêt, l'été "
      "était très chaud.\n";
  std::string latin1 = french;
  latin1.replace(latin1.find("5 € —"), strlen("5 € —"), "5 euros -");
  WriteFile(out / "utf8.srt", french);
  WriteFile(out / "french.txt", french);
  WriteFile(out / "latin1.txt", latin1);
  WriteFile(out / "euro.txt", "1\n00:00:00,500 --> 0:00:01,000\nPrix : 5 €\n");
  // UTF-16 as Windows tools write it: a byte-order mark first.
  ASSERT_TRUE(Shell(out.path(), "iconv -f UTF-8 -t UTF-16 french.txt > utf16le.srt && "
                                "(printf '\\376\\377'; iconv -f UTF-8 -t UTF-16BE french.txt) "
                                "> utf16be.srt"));
  ASSERT_TRUE(Shell(out.path(), "iconv -f UTF-8 -t CP1252 french.txt > cp1252.srt && "
                                "iconv -f UTF-8 -t ISO-8859-1 latin1.txt > latin1.srt && "
                                "iconv -f UTF-8 -t ISO-8859-15 euro.txt > euro15.srt"));
  const std::vector<std::string> kFrench = {
      "[0:00:00.500 --> 0:00:01.000] Café crème à l'hôtel, déjà vu",
      "[0:00:01.200 --> 0:00:01.800] Ça coûte 5 € — une affaire, non ?",
      "[0:00:02.000 --> 0:00:02.500] Là-bas, près de la forêt, l'été était très chaud.",
  };
  std::vector<std::string> latin1_lines = kFrench;
  latin1_lines[1] = "[0:00:01.200 --> 0:00:01.800] Ça coûte 5 euros - une affaire, non ?";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    const char *says; ///< -v names the encoding and how it was chosen
  } cases[] = {
      {{"-s", out / "utf8.srt"}, kFrench, "in UTF-8 (detected)"},
      {{"-s", out / "cp1252.srt"}, kFrench, "in WINDOWS-1252 (detected)"},
      {{"-s", out / "latin1.srt"}, latin1_lines, "in ISO-8859-1 (detected)"},
      {{"-s", out / "utf16le.srt"}, kFrench, "in UTF-16LE (byte-order mark)"},
      {{"-s", out / "utf16be.srt", "--sub-charset", "UTF-16"},
       kFrench,
       "in UTF-16BE (byte-order mark)"},
      // 0xA4 is the euro sign in ISO-8859-15, and a currency sign in Latin-1.
      {{"-s", out / "euro15.srt", "--sub-charset", "ISO-8859-15"},
       {"[0:00:00.500 --> 0:00:01.000] Prix : 5 €"},
       "in ISO-8859-15 (given)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("-v");
    RunResult r = Play("tone.flac", args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SubtitleLines(r.out), c.lines) << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST_F(PlayerFiles, CueOfNoLengthIsUpForNoTime)
{
  WriteFile(out / "zero.srt", "1\n00:00:00,500 --> 00:00:00,500\nzero\n\n"
                              "2\n00:00:01,000 --> 00:00:01,500\nnormal\n");
  const std::string ass_head = std::string(kAss).substr(0, std::string(kAss).find("Dialogue:"));
  WriteFile(out / "zero.ass", ass_head + "Dialogue: 0,0:00:00.50,0:00:00.50,Default,,0,0,0,,zero\n"
                                         "Dialogue: 0,0:00:01.00,0:00:01.50,Default,,0,0,0,,normal\n");
  const std::vector<std::string> lines = {"[0:00:00.500 --> 0:00:00.500] zero",
                                          "[0:00:01.000 --> 0:00:01.500] normal"};
  for (const char *name : {"zero.srt", "zero.ass"}) {
    SCOPED_TRACE(name);
    RunResult r = Play("tone.flac", {"-s", out / name});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(SubtitleLines(r.out), lines) << r.out;
  }
}

TEST_F(PlayerFiles, AssDrawingsAreNotText)
{
  const std::string ass_head = std::string(kAss).substr(0, std::string(kAss).find("Dialogue:"));
  WriteFile(out / "drawing.ass",
            ass_head +
                "Dialogue: 0,0:00:00.50,0:00:01.00,Default,,0,0,0,,{\\p1}m 0 0 l 100 0 100 100 "
                "0 100{\\p0}\n"
                "Dialogue: 0,0:00:01.00,0:00:01.50,Default,,0,0,0,,{\\an8\\p2}m 0 0 b 10 0 20 5 "
                "30 0{\\p0\\i1}After{\\i0} a shape\n"
                "Dialogue: 0,0:00:02.00,0:00:02.50,Default,,0,0,0,,{\\pos(10,10)\\pbo5}Plain\n");
  RunResult r = Play("tone.flac", {"-s", out / "drawing.ass"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SubtitleLines(r.out), (std::vector<std::string>{
                                      "[0:00:01.000 --> 0:00:01.500] After a shape",
                                      "[0:00:02.000 --> 0:00:02.500] Plain",
                                  }))
      << r.out;
}

TEST_F(PlayerFiles, AudioBuffersHoldAFifthOfASecondAtAnyRate)
{
  // Handed over to the render component one buffer at a time: at high rates
  // the port's own 8192 bytes would be 5 ms, too many hand-overs a second
  // for a busy machine, and even at 44.1 kHz each one wakes two threads.
  // One more, empty, buffer carries the end of stream.
  const struct {
    const char *name;
    uint64_t buffers; ///< for 2 s (3 s of tone.flac)
  } cases[] = {
      {"tone.flac", 16},  // 44.1 kHz S16 stereo: 8820 frames a buffer (8192 bytes are 46 ms)
      {"deep.flac", 11},  // 48 kHz S32 stereo: 9600 frames a buffer
      {"hires.flac", 11}, // 192 kHz S32 stereo: 38400 frames a buffer
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = Play(c.name, {"--no-subtitles"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" in " + std::to_string(c.buffers) + " buffers "), std::string::npos)
        << r.out;
  }
}

// Real subtitle files, split into events the way a demuxer hands them over,
// decoded with the converter this binary links (see Subdecoder_test.cpp).
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "SubdecoderTesting.h"

namespace
{

std::string read_file(const std::string &name)
{
  const char *root = getenv("PM_SOURCE_DIR");
  if (!root) {
    ADD_FAILURE() << "PM_SOURCE_DIR is not set";
    return std::string();
  }
  std::ifstream in(std::string(root) + "/tests/data/subtitles/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The file's lines, each with its own line ending; a UTF-8 BOM is dropped.
std::vector<std::string> lines_of(const std::string &file)
{
  std::vector<std::string> lines;
  size_t pos = file.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    size_t next = nl == std::string::npos ? file.size() : nl + 1;
    lines.push_back(file.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

std::string without_ending(std::string line)
{
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

// SubRip: a cue's text is the lines after its timing line up to a blank
// line, with the line breaks between them as the file has them.
std::vector<std::string> srt_packets(const std::string &file)
{
  std::vector<std::string> packets;
  bool in_cue = false;
  std::string cue;
  for (const std::string &line : lines_of(file)) {
    std::string bare = without_ending(line);
    if (in_cue && bare.empty()) {
      packets.push_back(without_ending(cue));
      in_cue = false;
    } else if (in_cue) {
      cue += line;
    } else if (bare.find("-->") != std::string::npos) {
      in_cue = true;
      cue.clear();
    }
  }
  if (in_cue)
    packets.push_back(without_ending(cue));
  return packets;
}

// ASS/SSA: "Dialogue: Layer,Start,End,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
// becomes "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text".
std::vector<std::string> ass_packets(const std::string &file)
{
  const std::string format = "Format: Layer, Start, End, Style, Name, MarginL, MarginR, "
                             "MarginV, Effect, Text";
  std::vector<std::string> packets;
  std::string section;
  for (const std::string &line : lines_of(file)) {
    std::string bare = without_ending(line);
    if (!bare.empty() && bare[0] == '[') {
      section = bare;
      continue;
    }
    if (section != "[Events]")
      continue;
    if (bare.compare(0, 7, "Format:") == 0) {
      EXPECT_EQ(bare, format);
    }
    if (bare.compare(0, 10, "Dialogue: ") != 0)
      continue;
    std::string rest = bare.substr(10);
    std::vector<std::string> fields;
    for (int i = 0; i < 9; i++) {
      size_t comma = rest.find(',');
      if (comma == std::string::npos) {
        ADD_FAILURE() << "short dialogue line: " << bare;
        return packets;
      }
      fields.push_back(rest.substr(0, comma));
      rest.erase(0, comma + 1);
    }
    std::string packet = std::to_string(packets.size());
    for (int i : {0, 3, 4, 5, 6, 7, 8})
      packet += "," + fields[i];
    packets.push_back(packet + "," + rest);
  }
  return packets;
}

struct Expected {
  size_t event;                       ///< index among the file's events
  std::vector<std::string> plain;     ///< converter not ready
  std::vector<std::string> converted; ///< host converter
  std::vector<std::string> skipped;   ///< logged tag contents
};

struct CorpusFile {
  const char *file;
  AVCodecID codec;
  size_t events;
  std::vector<Expected> checks;
};

std::vector<CorpusFile> corpus()
{
  auto same = [](size_t event, std::string text) { return Expected{event, {text}, {text}, {}}; };
  return {
      {"srt-ascii.srt",
       AV_CODEC_ID_SUBRIP,
       3,
       {same(0, "ascii"), same(1, "oh look"), same(2, "ascii everywhere")}},
      {"srt-gb2312.srt",
       AV_CODEC_ID_SUBRIP,
       3,
       {same(0, "\xD3\xEE\xD6\xE6\xCA\xD8\xBB\xA4\xC9\xF1  "
                "\xB1\xA3\xBB\xA4\xCE\xD2\xC3\xC7\xD4\xB6\xC0\xEB\xD0\xB0\xB6\xF1"),
        same(1, "\xCB\xFB\xC4\xDC\xCD\xBD\xCA\xD6\xD7\xA5\xD7\xA1\xD7\xD3\xB5\xAF  "
                "\xC0\xB9\xD7\xA1\xBC\xB2\xCB\xD9\xB5\xC4\xBB\xF0\xB3\xB5"),
        same(2,
             "\xC7\xE1\xC7\xE1\xD2\xBB\xCC\xF8\xBE\xCD\xC4\xDC\xB7\xC9\xD4\xBE\xB8\xDF\xC2\xA5")}},
      {"subtitlejs-lalaland.srt",
       AV_CODEC_ID_SUBRIP,
       1333,
       {same(0, "Subtitles: @marlonrock1986 (^^V^^)"),
        same(1, "It's another hot, sunny day today\nhere in Southern California."),
        same(2, "Temperature is 84\xEF\xBF\xBD"
                "F\nfor downtown Los Angeles."),
        {4, {"<i>Ba-ba-da ba-da ba-da-ba-ba</i>"}, {"[I]Ba-ba-da ba-da ba-da-ba-ba[/I]"}, {}},
        {9,
         {"<i>I left him\nat a Greyhound station</i>"},
         {"[I]I left him\nat a Greyhound station[/I]"},
         {}},
        same(176, "VAN BEEK - Tapas & Tunes")}},
      {"libass-sub1.ass", AV_CODEC_ID_ASS, 1, {{0, {"A"}, {"A"}, {"\\t(\\frz+180)"}}}},
      {"libass-sub2.ass", AV_CODEC_ID_ASS, 1, {{0, {"Test_"}, {"Test_"}, {"\\blur1"}}}},
      // Attached pictures in a [Graphics] section, one dialogue with no text.
      {"pysubs2-aegisub-images.ass", AV_CODEC_ID_ASS, 1, {{0, {}, {}, {}}}},
      {"pysubs2-ttml-example.ass",
       AV_CODEC_ID_ASS,
       11,
       {same(0, "It seems a paradox, does it not,"),
        {1,
         {"that the image formed on\\Nthe Retina should be inverted?"},
         {"that the image formed on\nthe Retina should be inverted?"},
         {}},
        {3,
         {"You have never heard the Theory,\\Nthen, that the Brain also is inverted?"},
         {"You have never heard the Theory,\nthen, that the Brain also is inverted?"},
         {}},
        same(6, "Thus: what we call"),
        same(10, "How truly delightful!")}},
  };
}

// Decodes one packet and compares it with what is expected of it.
void check(CSubdecoder &decoder, const std::string &packet, const Expected &want)
{
  hostlog::Capture cap;
  subtest::decode_exact(decoder, packet);
  EXPECT_EQ(subtest::skipped_tags(cap), want.skipped);
  EXPECT_EQ(subtest::take_texts(decoder), PM_CONVERTER_READY ? want.converted : want.plain);
}

std::string crlf(const std::string &text)
{
  std::string out;
  for (char c : text)
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

} // namespace

TEST(SubdecoderCorpus, EventsDecodeToTheirTexts)
{
  for (const CorpusFile &f : corpus()) {
    SCOPED_TRACE(f.file);
    std::string file = read_file(f.file);
    bool ssa = f.codec == AV_CODEC_ID_ASS;
    std::vector<std::string> packets = ssa ? ass_packets(file) : srt_packets(file);
    ASSERT_EQ(packets.size(), f.events);

    CSubdecoder decoder;
    CTrackspec hints;
    hints.codec = f.codec;
    ASSERT_TRUE(decoder.Open(hints));
    for (const Expected &want : f.checks) {
      SCOPED_TRACE(want.event);
      check(decoder, packets.at(want.event), want);
    }
  }
}

// The same SubRip cues from a CRLF copy of the file: the converter makes
// line breaks of the CRLFs, plain elements keep them.
TEST(SubdecoderCorpus, CRLFFilesGiveTheSameLines)
{
  const CorpusFile f = corpus()[2];
  std::vector<std::string> packets = srt_packets(crlf(read_file(f.file)));
  ASSERT_EQ(packets.size(), f.events);
  CSubdecoder decoder;
  for (Expected want : f.checks) {
    SCOPED_TRACE(want.event);
    for (std::string &t : want.plain)
      t = crlf(t);
    check(decoder, packets.at(want.event), want);
  }
}

// Every cue of the long file: italics are its only markup and are balanced
// within each cue, so one element per cue.
TEST(SubdecoderCorpus, EveryCueOfALongFile)
{
  std::vector<std::string> packets = srt_packets(read_file("subtitlejs-lalaland.srt"));
  ASSERT_EQ(packets.size(), 1333u);
  CSubdecoder decoder;
  for (size_t i = 0; i < packets.size(); i++) {
    std::string want = packets[i];
    if (PM_CONVERTER_READY)
      for (auto [from, to] : {std::pair<std::string, std::string>{"<i>", "[I]"}, {"</i>", "[/I]"}})
        for (size_t at; (at = want.find(from)) != std::string::npos;)
          want.replace(at, from.size(), to);
    SCOPED_TRACE(packets[i]);
    check(decoder, packets[i], Expected{i, {want}, {want}, {}});
  }
}

/*
 * Points ALSA at the test card's configuration, and turns the two files left by one open of the
 * card into a timeline that can be queried. Load has to succeed before the queries mean anything:
 * it takes in the raw bytes, then walks the log in order, setting the stream's shape and opening
 * and closing segments. The time queries convert between record frames and nanoseconds through
 * those segments. The channel readers decode the raw bytes by frame size and ignore the segments,
 * so they also return frames that were dropped unheard.
 */
#include "TestCard.h"

#include <alsa/asoundlib.h>
#include <stdlib.h>

#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace testcard {

const char *ConfigPath()
{
  return PM_TESTCARD_CONFIG;
}

void Use()
{
  setenv("ALSA_CONFIG_PATH", ConfigPath(), 1);
}

namespace {

// The value of "key=value" in a line of words; empty if absent.
std::string Field(const std::string &line, const std::string &key)
{
  std::istringstream words(line);
  std::string w;
  // The "=" is part of the comparison, so a longer key that merely begins the same does not match.
  while (words >> w)
    if (w.compare(0, key.size() + 1, key + "=") == 0)
      return w.substr(key.size() + 1);
  return "";
}

// "FL,FR,LFE" as its names.
std::vector<std::string> Names(const std::string &list)
{
  std::vector<std::string> names;
  std::istringstream in(list);
  std::string name;
  while (std::getline(in, name, ','))
    names.push_back(name);
  return names;
}

} // namespace

bool Record::Load(const std::string &prefix)
{
  std::ifstream log(prefix + ".log");
  std::ifstream raw_file(prefix + ".raw", std::ios::binary);
  if (!log || !raw_file)
    return false;
  raw.assign(std::istreambuf_iterator<char>(raw_file), {});
  segments.clear();
  std::string line;
  while (std::getline(log, line)) {
    std::string what = line.substr(0, line.find(' '));
    if (what == "hw") {
      rate = static_cast<unsigned>(std::stoul(Field(line, "rate")));
      channels = static_cast<unsigned>(std::stoul(Field(line, "channels")));
      format = Field(line, "format");
      access = Field(line, "access");
      buffer = std::stoul(Field(line, "buffer"));
      period = std::stoul(Field(line, "period"));
      std::string d = Field(line, "drift");
      drift = d.empty() ? 1.0 : std::stod(d);
      // Physical width includes padding bits. S16_LE with 2 channels gives 16 / 8 * 2 = 4 bytes;
      // an unknown format gives 0, which makes Load fail below.
      int width = snd_pcm_format_physical_width(snd_pcm_format_value(format.c_str()));
      frame_bytes = width > 0 ? static_cast<size_t>(width) / 8 * channels : 0;
      chmap = Names(Field(line, "chmap"));
    } else if (what == "chmap") {
      chmap = Names(Field(line, "map"));
    } else if (what == "start") {
      uint64_t rec = std::stoull(Field(line, "rec"));
      segments.push_back({rec, rec, std::stoll(Field(line, "ns")), ""});
    } else if (what == "stop" || what == "xrun" || what == "gone" || what == "suspend" ||
               what == "stall" || what == "pause") {
      // Only an open segment is closed: a stop logged after a pause leaves the segment ended by
      // "pause".
      if (!segments.empty() && segments.back().ended_by.empty()) {
        segments.back().end = std::stoull(Field(line, "rec"));
        segments.back().ended_by = what;
      }
    }
  }
  if (frame_bytes == 0)
    return false;
  // Integer division leaves out an incomplete last frame.
  frames = raw.size() / frame_bytes;
  if (!segments.empty() && segments.back().ended_by.empty())
    segments.back().end = frames;
  return true;
}

double Record::HeardAtNs(double f) const
{
  // At rate 48000 and drift 1, frame 25000 of a segment starting at frame 1000 is heard 24000 *
  // 1e9 / 48000 = 500000000 ns after its start.
  for (const Segment &s : segments)
    if (f >= double(s.first) && f < double(s.end))
      return double(s.start_ns) + (f - double(s.first)) * 1e9 / (rate * drift);
  return -1;
}

double Record::FrameHeardAt(double ns) const
{
  for (const Segment &s : segments) {
    if (ns < double(s.start_ns))
      return double(s.first);
    double f = double(s.first) + (ns - double(s.start_ns)) * rate * drift / 1e9;
    // Past this segment's end the search moves on, and a later segment not yet started answers
    // with its first frame.
    if (f < double(s.end))
      return f;
  }
  return -1;
}

uint64_t Record::HeardFrames() const
{
  uint64_t n = 0;
  for (const Segment &s : segments)
    n += s.end - s.first;
  return n;
}

size_t Record::Count(const std::string &ended_by) const
{
  size_t n = 0;
  for (const Segment &s : segments)
    n += s.ended_by == ended_by;
  return n;
}

std::vector<double> Record::ChannelS16(unsigned ch) const
{
  std::vector<double> out(frames);
  for (size_t i = 0; i < frames; i++) {
    const uint8_t *p = &raw[i * frame_bytes + ch * 2];
    // Bytes 00 80 combine to 0x8000, which the signed cast turns into -32768; values are not
    // scaled.
    out[i] = static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8);
  }
  return out;
}


std::vector<double> Record::Channel(unsigned ch) const
{
  std::vector<double> out;
  if (ch >= channels)
    return out;
  out.resize(frames);
  for (size_t i = 0; i < frames; i++) {
    const uint8_t *p = &raw[i * frame_bytes];
    if (format == "S16_LE") {
      p += ch * 2;
      out[i] = static_cast<int16_t>(uint16_t(p[0]) | uint16_t(p[1]) << 8) / 32768.0;
    } else if (format == "S32_LE") {
      p += ch * 4;
      // Widening each byte first keeps the shift by 24 out of a signed int's sign bit.
      uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24;
      out[i] = static_cast<int32_t>(u) / 2147483648.0;
    } else if (format == "FLOAT_LE") {
      p += ch * 4;
      uint32_t u = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24;
      float f;
      memcpy(&f, &u, sizeof f);
      out[i] = f;
    } else {
      return {};
    }
  }
  return out;
}

int Record::ChannelOf(const std::string &name) const
{
  // The index is the device channel; the first match wins if a name repeats.
  for (size_t i = 0; i < chmap.size(); i++)
    if (chmap[i] == name)
      return static_cast<int>(i);
  return -1;
}

} // namespace testcard

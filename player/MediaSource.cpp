// A media file's best audio stream, demuxed with libavformat, decoded with
// libavcodec and turned into interleaved S16 or S32 by a libswresample context
// of its own. The stream plays in the format it opens with: should its rate or
// channels change midway (files joined end to end), the rest is converted to
// that format here, so the render component is never set up twice. The speed
// is the render component's job.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MemoryInput.h"
#include "PlayerLog.h"
#include "Source.h"
#include "Subdecoder.h"
#include "SubtitleCharset.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace
{

std::string av_error(int err)
{
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(err, text, sizeof text);
  return text;
}

// Text subtitle codecs the subtitle decoder takes.
bool is_text_subtitle(AVCodecID id)
{
  CTrackspec t;
  t.codec = id;
  CSubdecoder probe;
  return probe.Open(t);
}

// The whole file; false if it cannot be read.
bool read_all(const std::string &path, std::string &bytes)
{
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    bytes.append(buf, n);
  fclose(f);
  return true;
}

// Jumps in the timestamps shorter than this are the codec's own rounding.
constexpr int64_t kGapUs = 20000;

int64_t to_us(int64_t ts, AVRational tb)
{
  return av_rescale_q(ts, tb, AVRational{1, 1000000});
}

class CMediaSource : public CAudioSource
{
public:
  ~CMediaSource() override
  {
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_out_layout);
    av_channel_layout_uninit(&m_swr_in_layout);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_dec);
    avformat_close_input(&m_fmt);
  }

  bool Open(const std::string &path, std::string &err);

  const AudioFormat &Format() const override
  {
    return m_format;
  }
  const CTrackspec &Track() const override
  {
    return m_track;
  }
  std::string Describe() const override
  {
    return m_describe;
  }
  int64_t Duration() const override
  {
    return m_duration_us;
  }
  const std::string &error() const override
  {
    return m_error;
  }
  const CTrackspec *SubtitleTrack() const override
  {
    return m_sub_index >= 0 ? &m_sub_track : nullptr;
  }
  long Read(uint8_t *out, size_t max_frames, int64_t *pts_us) override;
  int64_t EndOfRead() const override
  {
    return m_have_base ? TimeOf(m_out_index) : std::max<int64_t>(m_trim_until_us, 0);
  }
  bool Seek(int64_t us) override;
  std::string Damage() const override;

private:
  bool Fill(size_t want_frames);
  bool Convert(AVFrame *frame);
  bool MakeConverter(AVSampleFormat in_fmt, const AVChannelLayout &in_layout, int in_rate);
  bool DrainConverter();
  void Subtitle(const AVPacket *pkt);
  void Anchor(int64_t at_us, int64_t index);
  /// Media time of the output frame at index (counted as m_out_index is).
  int64_t TimeOf(int64_t index) const
  {
    return m_anchor_us + av_rescale(index - m_anchor_index, 1000000, m_format.rate);
  }

  AVFormatContext *m_fmt = nullptr;
  AVCodecContext *m_dec = nullptr;
  SwrContext *m_swr = nullptr;
  AVFrame *m_frame = nullptr;
  AVPacket *m_packet = nullptr;
  int m_audio_index = -1;
  int m_sub_index = -1;
  int64_t m_start_us = 0; ///< the container's start time: media time 0
  int64_t m_duration_us = 0;
  AudioFormat m_format;
  AVSampleFormat m_out_fmt = AV_SAMPLE_FMT_S16;
  AVChannelLayout m_out_layout{};                   ///< the opening channel layout
  AVSampleFormat m_swr_in_fmt = AV_SAMPLE_FMT_NONE; ///< what m_swr was made for
  AVChannelLayout m_swr_in_layout{};
  int m_swr_in_rate = 0;
  CTrackspec m_track, m_sub_track;
  std::string m_describe, m_error;

  std::vector<uint8_t> m_pending; ///< converted frames not yet handed out
  // Times come from frame counts since the demuxer's last timestamp, never
  // from a sum of rounded durations, which drifts by hours' end.
  bool m_have_base = false;    ///< the anchor is known since the last seek
  int64_t m_out_index = 0;     ///< output frames before m_pending's first, since the last seek
  int64_t m_anchor_index = 0;  ///< the output frame the demuxer last timed
  int64_t m_anchor_us = 0;     ///< its media time
  int64_t m_tick_us = 1;       ///< the stream's time base, the timestamps' own precision
  int64_t m_trim_until_us = -1;   ///< after a seek: frames before it are dropped
  bool m_draining = false;        ///< the demuxer ended; the decoder is being emptied
  bool m_ended = false;
  size_t m_frames_out = 0; ///< frames decoded since opening, for the "none" check
  int m_decode_errors = 0;
  std::string m_last_decode_error;
  int64_t m_next_us = -1;   ///< where the next decoded frame should start; -1 after a seek
  int64_t m_lost_us = 0;    ///< media time skipped between decoded frames, and cut off the end
  int64_t m_decoded_us = 0; ///< media time decoded at rates no longer in use
  int64_t m_decoded_samples = 0; ///< samples decoded at m_decoded_rate
  int m_decoded_rate = 0;
  bool m_sought = false;    ///< a seek came: m_decoded_us no longer covers the stream
};

bool CMediaSource::Open(const std::string &path, std::string &err)
{
  int r = avformat_open_input(&m_fmt, path.c_str(), nullptr, nullptr);
  if (r == AVERROR(ENOENT) || r == AVERROR(EACCES) || r == AVERROR(EISDIR)) {
    err = path + ": " + av_error(r);
    return false;
  }
  if (r < 0) {
    err = path + ": not a media file that can be read (" + av_error(r) + ")";
    return false;
  }
  // A WAV file's header says all there is to know of its PCM; libavformat
  // still probes its data for a compressed stream carried as PCM (DTS, as on
  // a DTS CD), by default through its first 5 MB, again and again as it
  // grows: a third of the player's start on a small core. A full-rate DTS
  // stream is told within 16 KB; 32 KB leaves room.
  if (strcmp(m_fmt->iformat->name, "wav") == 0)
    m_fmt->probesize = 32 * 1024;
  r = avformat_find_stream_info(m_fmt, nullptr);
  if (r < 0) {
    err = path + ": cannot read the streams: " + av_error(r);
    return false;
  }
  const AVCodec *codec = nullptr;
  r = av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (r == AVERROR_STREAM_NOT_FOUND) {
    err = path + ": no audio stream";
    return false;
  }
  if (r < 0) {
    // The best audio stream's codec has no decoder here.
    int best = av_find_best_stream(m_fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecParameters *par = best >= 0 ? m_fmt->streams[best]->codecpar : nullptr;
    char what[64];
    if (par && par->codec_id != AV_CODEC_ID_NONE)
      snprintf(what, sizeof what, "'%s'", avcodec_get_name(par->codec_id));
    else
      snprintf(what, sizeof what, "(unknown, tag 0x%x)", par ? par->codec_tag : 0);
    err = path + ": no decoder for the audio codec " + what;
    return false;
  }
  m_audio_index = r;
  AVStream *st = m_fmt->streams[m_audio_index];
  const AVCodecParameters *par = st->codecpar;
  if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) {
    err = path + ": the audio stream has no sample rate or channels";
    return false;
  }

  m_dec = avcodec_alloc_context3(codec);
  if (!m_dec || avcodec_parameters_to_context(m_dec, par) < 0) {
    err = path + ": out of memory";
    return false;
  }
  // One decoding thread: frames come in order and no threads hide from the sanitizers.
  m_dec->thread_count = 1;
  m_dec->pkt_timebase = st->time_base;
  r = avcodec_open2(m_dec, codec, nullptr);
  if (r < 0) {
    err = path + ": cannot open the " + codec->name + " decoder: " + av_error(r);
    return false;
  }
  m_frame = av_frame_alloc();
  m_packet = av_packet_alloc();
  if (!m_frame || !m_packet) {
    err = path + ": out of memory";
    return false;
  }

  // Deeper than 16 bits (24- and 32-bit integer sources) keeps 32 bits;
  // everything else, floats included, plays as 16 bits.
  AVSampleFormat in_fmt = m_dec->sample_fmt != AV_SAMPLE_FMT_NONE
                              ? m_dec->sample_fmt
                              : static_cast<AVSampleFormat>(par->format);
  AVSampleFormat packed = av_get_packed_sample_fmt(in_fmt);
  int raw_bits = m_dec->bits_per_raw_sample ? m_dec->bits_per_raw_sample : par->bits_per_raw_sample;
  bool deep = (packed == AV_SAMPLE_FMT_S32 || packed == AV_SAMPLE_FMT_S64) &&
              (raw_bits == 0 || raw_bits > 16);
  m_out_fmt = deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  m_format.rate = par->sample_rate;
  m_format.channels = par->ch_layout.nb_channels;
  if (par->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
      av_channel_layout_copy(&m_out_layout, &par->ch_layout) < 0)
    av_channel_layout_default(&m_out_layout, m_format.channels);
  m_format.bits = deep ? 32 : 16;

  m_tick_us = std::max<int64_t>(to_us(1, st->time_base), 1);
  m_start_us = m_fmt->start_time != AV_NOPTS_VALUE ? m_fmt->start_time : 0;
  // The audio's own length: a video beside it may run longer, and the
  // damage estimate compares what was decoded with this.
  if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
    int64_t from = st->start_time != AV_NOPTS_VALUE ? to_us(st->start_time, st->time_base) : 0;
    m_duration_us = from - m_start_us + to_us(st->duration, st->time_base);
  } else if (m_fmt->duration != AV_NOPTS_VALUE && m_fmt->duration > 0) {
    m_duration_us = m_fmt->duration;
  }

  m_track.codec = par->codec_id;
  m_track.channels = m_format.channels;
  m_track.samplerate = m_format.rate;
  m_track.bitrate = static_cast<int>(std::min<int64_t>(par->bit_rate, INT32_MAX));
  m_track.blockalign = par->block_align;
  m_track.bitspersample = par->bits_per_coded_sample;
  m_track.identifier = st->id;
  m_track.extradata = par->extradata;
  m_track.extrasize = static_cast<unsigned>(par->extradata_size);
  m_track.codec_tag = par->codec_tag;
  m_track.framesize = static_cast<unsigned>(par->frame_size);

  // The first text subtitle stream the decoder takes; every other stream but
  // the audio is dropped by the demuxer.
  for (unsigned i = 0; i < m_fmt->nb_streams; i++) {
    AVStream *s = m_fmt->streams[i];
    if (static_cast<int>(i) == m_audio_index)
      continue;
    if (m_sub_index < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
        is_text_subtitle(s->codecpar->codec_id)) {
      m_sub_index = static_cast<int>(i);
      m_sub_track.codec = s->codecpar->codec_id;
      m_sub_track.identifier = s->id;
      continue;
    }
    s->discard = AVDISCARD_ALL;
  }

  char desc[256];
  snprintf(desc, sizeof desc, "%s, %d Hz, %d channel%s, %s, played as S%d", codec->name,
           m_format.rate, m_format.channels, m_format.channels == 1 ? "" : "s",
           av_get_sample_fmt_name(in_fmt) ? av_get_sample_fmt_name(in_fmt) : "?", m_format.bits);
  m_describe = desc;
  return true;
}

// A converter from what the decoder gives now to the opening format; what the
// one before still holds (a resampler's delay) is kept first.
bool CMediaSource::MakeConverter(AVSampleFormat in_fmt, const AVChannelLayout &in_layout,
                                 int in_rate)
{
  if (m_swr && !DrainConverter())
    return false;
  swr_free(&m_swr);
  int r =
      swr_alloc_set_opts2(&m_swr, &m_out_layout, m_out_fmt, m_format.rate,
                          const_cast<AVChannelLayout *>(&in_layout), in_fmt, in_rate, 0, nullptr);
  if (r < 0 || swr_init(m_swr) < 0) {
    m_error = "cannot convert the audio to " + std::to_string(m_format.rate) + " Hz, " +
              std::to_string(m_format.channels) + " channels";
    return false;
  }
  bool changed = m_swr_in_rate != 0 &&
                 (in_rate != m_swr_in_rate || in_layout.nb_channels != m_swr_in_layout.nb_channels);
  bool converting = in_rate != m_format.rate || in_layout.nb_channels != m_format.channels;
  if (changed || converting)
    pmlog::info("the audio changes to %d Hz, %d channel%s; %s", in_rate, in_layout.nb_channels,
                in_layout.nb_channels == 1 ? "" : "s",
                converting
                    ? ("converted to the " + std::to_string(m_format.rate) + " Hz, " +
                       std::to_string(m_format.channels) +
                       (m_format.channels == 1 ? " channel" : " channels") + " it began with")
                          .c_str()
                    : "as it began");
  m_swr_in_fmt = in_fmt;
  m_swr_in_rate = in_rate;
  av_channel_layout_uninit(&m_swr_in_layout);
  av_channel_layout_copy(&m_swr_in_layout, &in_layout);
  return true;
}

// Takes what the converter still holds (a resampler keeps a few frames back).
bool CMediaSource::DrainConverter()
{
  size_t fb = m_format.frame_bytes();
  int room = swr_get_out_samples(m_swr, 0);
  if (room <= 0)
    return true;
  size_t old = m_pending.size();
  m_pending.resize(old + static_cast<size_t>(room) * fb);
  uint8_t *dst = m_pending.data() + old;
  int n = swr_convert(m_swr, &dst, room, nullptr, 0);
  m_pending.resize(old + static_cast<size_t>(n > 0 ? n : 0) * fb);
  if (n > 0)
    m_frames_out += static_cast<size_t>(n);
  return true;
}

bool CMediaSource::Convert(AVFrame *frame)
{
  AVSampleFormat in_fmt = static_cast<AVSampleFormat>(frame->format);
  int in_rate = frame->sample_rate > 0 ? frame->sample_rate : m_format.rate;
  AVChannelLayout in_layout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
      av_channel_layout_copy(&in_layout, &frame->ch_layout) < 0)
    av_channel_layout_default(&in_layout, frame->ch_layout.nb_channels);
  bool same = m_swr && in_fmt == m_swr_in_fmt && in_rate == m_swr_in_rate &&
              av_channel_layout_compare(&in_layout, &m_swr_in_layout) == 0;
  bool ok = same || MakeConverter(in_fmt, in_layout, in_rate);
  av_channel_layout_uninit(&in_layout);
  if (!ok)
    return false;
  size_t fb = m_format.frame_bytes();
  size_t old = m_pending.size();
  int room = swr_get_out_samples(m_swr, frame->nb_samples);
  m_pending.resize(old + static_cast<size_t>(std::max(room, 0)) * fb);
  uint8_t *dst = m_pending.data() + old;
  int n = swr_convert(m_swr, &dst, room, const_cast<const uint8_t **>(frame->extended_data),
                      frame->nb_samples);
  if (n < 0) {
    m_pending.resize(old);
    m_error = "cannot convert the audio's sample format";
    return false;
  }
  m_pending.resize(old + static_cast<size_t>(n) * fb);

  int64_t ts = frame->best_effort_timestamp;
  AVRational tb = m_fmt->streams[m_audio_index]->time_base;
  const int64_t index = m_out_index + static_cast<int64_t>(old / fb); // this frame's first
  // A damaged stretch the decoder skipped shows as a jump in the timestamps.
  if (ts != AV_NOPTS_VALUE) {
    int64_t at = to_us(ts, tb) - m_start_us;
    if (m_next_us >= 0 && at - m_next_us > kGapUs)
      m_lost_us += at - m_next_us;
    m_next_us = at + av_rescale(frame->nb_samples, 1000000, std::max(in_rate, 1));
    Anchor(at, index);
  } else if (!m_have_base) {
    Anchor(std::max<int64_t>(m_trim_until_us, 0), index);
  }
  if (in_rate != m_decoded_rate) {
    if (m_decoded_rate > 0)
      m_decoded_us += av_rescale(m_decoded_samples, 1000000, m_decoded_rate);
    m_decoded_samples = 0;
    m_decoded_rate = in_rate;
  }
  m_decoded_samples += frame->nb_samples;
  // After a seek the demuxer lands at or before the wanted time: drop the lead.
  if (m_trim_until_us > TimeOf(m_out_index) && old == 0) {
    int64_t lead = av_rescale(m_trim_until_us - m_anchor_us, m_format.rate, 1000000) +
                   m_anchor_index - m_out_index;
    size_t drop = std::min(static_cast<size_t>(std::max<int64_t>(lead, 0)), m_pending.size() / fb);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(drop * fb));
    m_out_index += static_cast<int64_t>(drop);
    if (m_pending.empty())
      m_have_base = false; // the whole frame lay before the target
    else
      m_trim_until_us = -1;
  }
  m_frames_out += static_cast<size_t>(n);
  return true;
}

// The demuxer's timestamp for the output frame at index. Timestamps within
// their own precision of the count are the count rounded: the count wins, so
// a coarse time base (Matroska's milliseconds) adds no jitter. A jump moves on.
void CMediaSource::Anchor(int64_t at_us, int64_t index)
{
  if (m_have_base && std::abs(at_us - TimeOf(index)) <= m_tick_us)
    return;
  m_anchor_us = at_us;
  m_anchor_index = index;
  m_have_base = true;
}

void CMediaSource::Subtitle(const AVPacket *pkt)
{
  if (!on_subtitle || pkt->pts == AV_NOPTS_VALUE)
    return;
  AVRational tb = m_fmt->streams[m_sub_index]->time_base;
  SubtitlePacket sp;
  sp.start_us = to_us(pkt->pts, tb) - m_start_us;
  // An event without a duration stays up for five seconds.
  sp.end_us = sp.start_us + (pkt->duration > 0 ? to_us(pkt->duration, tb) : 5000000);
  sp.data.assign(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
  on_subtitle(sp);
}

// Decodes until want_frames frames are pending or the stream ends.
bool CMediaSource::Fill(size_t want_frames)
{
  size_t fb = m_format.frame_bytes();
  while (!m_ended && m_pending.size() / fb < want_frames) {
    int r = avcodec_receive_frame(m_dec, m_frame);
    if (r == 0) {
      bool ok = Convert(m_frame);
      av_frame_unref(m_frame);
      if (!ok)
        return false;
      continue;
    }
    if (r == AVERROR_EOF) {
      if (m_swr)
        DrainConverter();
      m_ended = true;
      // A file cut short ends before the length its header gives; damage
      // the demuxer skipped leaves no jump in timestamps it counts itself,
      // only less decoded than the length. A length guessed from the bit
      // rate is trusted only when the decoder met damage.
      bool exact = m_fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
      if (exact && m_next_us >= 0 && m_duration_us - m_next_us > kGapUs)
        m_lost_us += m_duration_us - m_next_us;
      int64_t decoded_us =
          m_decoded_us +
          (m_decoded_rate > 0 ? av_rescale(m_decoded_samples, 1000000, m_decoded_rate) : 0);
      if (!m_sought && (exact || m_decode_errors > 0) && m_duration_us > 0)
        m_lost_us = std::max(m_lost_us, m_duration_us - decoded_us);
      break;
    }
    if (r != AVERROR(EAGAIN)) {
      // A frame that cannot be decoded is skipped; the stream goes on.
      m_decode_errors++;
      m_last_decode_error = av_error(r);
      continue;
    }
    if (m_draining) {
      if (m_swr)
        DrainConverter();
      m_ended = true;
      break;
    }
    r = av_read_frame(m_fmt, m_packet);
    if (r < 0) {
      // End of the file (or an unreadable rest): empty the decoder.
      m_draining = true;
      avcodec_send_packet(m_dec, nullptr);
      continue;
    }
    if (m_packet->stream_index == m_audio_index) {
      r = avcodec_send_packet(m_dec, m_packet);
      if (r < 0 && r != AVERROR(EAGAIN)) {
        m_decode_errors++;
        m_last_decode_error = av_error(r);
      }
    } else if (m_packet->stream_index == m_sub_index) {
      Subtitle(m_packet);
    }
    av_packet_unref(m_packet);
  }
  if (m_ended && m_frames_out == 0 && m_decode_errors > 0) {
    m_error = "no audio could be decoded (" + m_last_decode_error + ")";
    return false;
  }
  return true;
}

long CMediaSource::Read(uint8_t *out, size_t max_frames, int64_t *pts_us)
{
  if (!Fill(max_frames))
    return -1;
  size_t fb = m_format.frame_bytes();
  size_t n = std::min(max_frames, m_pending.size() / fb);
  // Nothing decoded since a seek (to the very end): the time is the seek's.
  *pts_us = EndOfRead();
  if (n == 0)
    return 0;
  memcpy(out, m_pending.data(), n * fb);
  m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n * fb));
  m_out_index += static_cast<int64_t>(n);
  return static_cast<long>(n);
}

bool CMediaSource::Seek(int64_t us)
{
  if (us < 0)
    us = 0;
  if (m_duration_us > 0 && us > m_duration_us)
    us = m_duration_us;
  // A pipe cannot go back; asking the demuxer would cost it what it holds.
  if (!m_fmt->pb || !(m_fmt->pb->seekable & AVIO_SEEKABLE_NORMAL)) {
    m_error = "cannot seek: the input is not a file it can go back in (a pipe?)";
    return false;
  }
  int r = av_seek_frame(m_fmt, -1, us + m_start_us, AVSEEK_FLAG_BACKWARD);
  if (r < 0) {
    m_error = "cannot seek: " + av_error(r);
    return false;
  }
  avcodec_flush_buffers(m_dec);
  m_next_us = -1;
  m_sought = true;
  swr_free(&m_swr); // with what it held from before the seek
  m_swr_in_rate = 0;
  m_pending.clear();
  m_have_base = false;
  m_out_index = 0;
  m_trim_until_us = us;
  m_draining = m_ended = false;
  return true;
}

std::string CMediaSource::Damage() const
{
  // Less than a tenth of a second is the codecs' own trimming (an MP3
  // encoder's delay), not damage.
  bool lost = m_lost_us >= 100000;
  if (!lost && m_decode_errors == 0)
    return "";
  char text[160];
  if (lost)
    snprintf(text, sizeof text, "about %.1f s of the audio could not be decoded and was skipped",
             static_cast<double>(m_lost_us) / 1e6);
  else
    snprintf(text, sizeof text,
             "%d damaged piece%s of the audio could not be decoded and %s skipped", m_decode_errors,
             m_decode_errors == 1 ? "" : "s", m_decode_errors == 1 ? "was" : "were");
  return text;
}

} // namespace

std::unique_ptr<CAudioSource> OpenMediaSource(const std::string &path, std::string &err)
{
  av_log_set_level(AV_LOG_QUIET); // failures are reported in our own words
  auto source = std::make_unique<CMediaSource>();
  if (!source->Open(path, err))
    return nullptr;
  return source;
}

bool ReadSubtitleFile(const std::string &path, const std::string &charset, CTrackspec &track,
                      std::vector<SubtitlePacket> &packets, SubtitleCharset &used, std::string &err)
{
  av_log_set_level(AV_LOG_QUIET);
  const std::string empty = path + " holds no subtitles";
  std::string bytes;
  if (read_all(path, bytes) && bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
    err = empty;
    return false;
  }
  used = ChooseSubtitleCharset(bytes, charset);
  // UTF-16 (with the byte-order mark Windows tools write) is made UTF-8
  // before it is demuxed: the demuxers read text a byte at a time, and their
  // own UTF-16 reading drops characters. The mark says which order, whatever
  // encoding was named.
  std::string from = used.name, utf8;
  CMemoryInput memory(utf8);
  AVFormatContext *fmt = nullptr;
  int r;
  if (bytes.size() >= 2 && ((bytes[0] == '\xff' && bytes[1] == '\xfe') ||
                            (bytes[0] == '\xfe' && bytes[1] == '\xff'))) {
    used = {bytes[0] == '\xff' ? "UTF-16LE" : "UTF-16BE", "byte-order mark"};
    from = "UTF-8";
    if (!ConvertToUtf8(bytes.substr(2), used.name, utf8, err)) {
      err = path + ": " + err;
      return false;
    }
    r = memory.Open(&fmt, path);
  } else {
    r = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  }
  if (r < 0) {
    err = path + ": " + av_error(r);
    return false;
  }
  int index = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0)
    for (unsigned i = 0; i < fmt->nb_streams && index < 0; i++)
      if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE &&
          is_text_subtitle(fmt->streams[i]->codecpar->codec_id))
        index = static_cast<int>(i);
  if (index < 0) {
    err = path + ": no SubRip, SSA or ASS subtitles";
    avformat_close_input(&fmt);
    return false;
  }
  track.Clear();
  track.codec = fmt->streams[index]->codecpar->codec_id;
  AVRational tb = fmt->streams[index]->time_base;
  AVPacket *pkt = av_packet_alloc();
  bool converted = true;
  while (pkt && converted && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == index && pkt->pts != AV_NOPTS_VALUE) {
      SubtitlePacket sp;
      sp.start_us = to_us(pkt->pts, tb);
      // A subtitle file gives every event its end: a cue of no length is up for none.
      sp.end_us = sp.start_us + (pkt->duration >= 0 ? to_us(pkt->duration, tb) : 5000000);
      std::string text(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
      converted = ConvertToUtf8(text, from, sp.data, err);
      if (converted)
        packets.push_back(std::move(sp));
      else
        err = path + ": " + err;
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  if (!converted)
    return false;
  if (packets.empty()) {
    err = empty;
    return false;
  }
  return true;
}

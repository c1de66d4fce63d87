#include "Subtitles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "Subdecoder.h"

namespace
{

// SSA/ASS drawing mode: after an override \p1 (any scale above 0) the text
// is a vector drawing ("m 0 0 l 100 0 ..."), up to \p0. It is no text to
// show, so it is cut out before decoding; the override blocks stay.
std::string without_drawings(const std::string &event)
{
  std::string out;
  bool drawing = false;
  size_t i = 0;
  while (i < event.size()) {
    if (event[i] != '{') {
      size_t next = event.find('{', i);
      if (next == std::string::npos)
        next = event.size();
      if (!drawing)
        out.append(event, i, next - i);
      i = next;
      continue;
    }
    size_t close = event.find('}', i);
    size_t end = close == std::string::npos ? event.size() : close + 1;
    for (size_t p = event.find("\\p", i); p != std::string::npos && p + 2 < end;
         p = event.find("\\p", p + 2))
      if (isdigit(static_cast<unsigned char>(event[p + 2])))
        drawing = atoi(event.c_str() + p + 2) > 0;
    out.append(event, i, end - i);
    i = end;
  }
  return out;
}

} // namespace

bool CSubtitleTrack::Open(const CTrackspec &track)
{
  CSubdecoder probe;
  CTrackspec copy = track;
  if (!probe.Open(copy))
    return false;
  std::lock_guard<std::mutex> guard(m_lock);
  m_track = track;
  return true;
}

void CSubtitleTrack::Add(const SubtitlePacket &packet)
{
  // A decoder a call: the decoder keeps the stream's kind, nothing else.
  CSubdecoder decoder;
  CTrackspec track;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    track = m_track;
  }
  decoder.Open(track);
  const bool ssa = track.codec == AV_CODEC_ID_ASS || track.codec == AV_CODEC_ID_SSA;
  const std::string data = ssa ? without_drawings(packet.data) : packet.data;
  std::vector<BYTE> bytes(data.begin(), data.end());
  decoder.Decode(bytes.data(), static_cast<int>(bytes.size()), 0, 0);
  std::unique_ptr<COMXOverlay> overlay(decoder.GetOverlay());
  auto *text = dynamic_cast<COMXOverlayText *>(overlay.get());
  if (!text)
    return;
  SubtitleEvent ev{packet.start_us, std::max(packet.end_us, packet.start_us), ""};
  for (COMXOverlayText::CElement *e = text->m_pHead; e; e = e->pNext)
    if (e->IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT))
      ev.markup += static_cast<COMXOverlayText::CElementText *>(e)->m_text;
  if (ev.markup.empty())
    return;

  std::lock_guard<std::mutex> guard(m_lock);
  auto at = std::upper_bound(m_events.begin(), m_events.end(), ev.start_us,
                             [](int64_t t, const Entry &e) { return t < e.event.start_us; });
  for (auto it = at; it != m_events.begin();) {
    --it;
    if (it->event.start_us != ev.start_us)
      break;
    if (it->event.markup == ev.markup)
      return; // met again after a seek back
  }
  // The demuxer lands before a seek's target and meets earlier events again.
  m_events.insert(at, Entry{ev, ev.end_us <= m_seeked_to ? DONE : PENDING});
}

size_t CSubtitleTrack::Count() const
{
  std::lock_guard<std::mutex> guard(m_lock);
  return m_events.size();
}

bool CSubtitleTrack::Tick(int64_t t, std::vector<SubtitleEvent> &shown)
{
  std::lock_guard<std::mutex> guard(m_lock);
  bool changed = false;
  for (Entry &e : m_events) {
    if (e.event.start_us > t)
      break;
    if (e.state == PENDING) {
      shown.push_back(e.event);
      e.state = UP;
      changed = true;
    }
    // Not an else: an event from 1 to 2 s first met at t = 5 s is reported in shown and is DONE
    // within the same call.
    if (e.state == UP && e.event.end_us <= t) {
      e.state = DONE;
      changed = true;
    }
  }
  return changed;
}

int64_t CSubtitleTrack::NextChange(int64_t t) const
{
  std::lock_guard<std::mutex> guard(m_lock);
  int64_t next = INT64_MAX;
  for (const Entry &e : m_events) {
    if (e.event.start_us >= next)
      break; // sorted by start: nothing later comes sooner, unless it ends
    if (e.state == PENDING)
      next = std::max(e.event.start_us, t + 1);
    else if (e.state == UP && e.event.end_us > t)
      next = std::min(next, e.event.end_us);
  }
  return next;
}

std::vector<std::string> CSubtitleTrack::Current() const
{
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> up;
  for (const Entry &e : m_events)
    if (e.state == UP)
      up.push_back(e.event.markup);
  return up;
}

void CSubtitleTrack::Seek(int64_t t)
{
  std::lock_guard<std::mutex> guard(m_lock);
  m_seeked_to = t;
  // After a seek to 5 s an event from 3 to 5 s is DONE, while one from 4 to 6 s is PENDING and
  // comes up at the next Tick.
  for (Entry &e : m_events)
    e.state = e.event.end_us <= t ? DONE : PENDING;
}

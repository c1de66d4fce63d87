#pragma once
// Subtitle events decoded with CSubdecoder and the host's converter, and which
// of them are up at a given media time.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Source.h"

struct SubtitleEvent {
  int64_t start_us;
  int64_t end_us;
  std::string markup; ///< the overlay's text elements, in the converter's markup
};

class CSubtitleTrack
{
public:
  /// Takes the stream's codec; false when the decoder does not handle it.
  bool Open(const CTrackspec &track);
  /// Decodes one event and files it by time. Safe from any thread; an event
  /// met again after a seek back is kept once.
  void Add(const SubtitlePacket &packet);
  size_t Count() const;

  /// Brings the display to media time t: `shown` gets every event that went up
  /// since the last call (in time order, also ones already over by t, so
  /// that none is missed when time jumps); true when the set that is up changed.
  bool Tick(int64_t t, std::vector<SubtitleEvent> &shown);
  /// The first media time after t at which the set that is up changes (an
  /// event goes up or down); INT64_MAX if none is known yet.
  int64_t NextChange(int64_t t) const;
  /// What is up now, in time order.
  std::vector<std::string> Current() const;
  /// After a seek to t: nothing is up; events from t on will go up again.
  void Seek(int64_t t);

private:
  enum State { PENDING, UP, DONE };
  struct Entry {
    SubtitleEvent event;
    State state;
  };

  mutable std::mutex m_lock; ///< guards everything below
  CTrackspec m_track;
  std::vector<Entry> m_events; ///< sorted by start time
  int64_t m_seeked_to = 0;     ///< the last seek's target: events over by then stay down
};

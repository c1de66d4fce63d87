#pragma once
// The demux/decode thread: fills the audio buffers the render component gives
// back and sends them on, the first of each timeline with STARTTIME and the
// last with EOS. Seeks run on this thread too, between two buffers.
#include <condition_variable>
#include <mutex>
#include <string>

#include "Pacer.h"
#include "Render.h"
#include "Source.h"
#include "Strand.h"

// Destroyed through its own type only, as Strand asks.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class CFeeder final : public Strand
{
public:
  /// pacer, if not null, holds each buffer back until its media time is due.
  CFeeder(CAudioSource &source, CRenderClient &render, CPacer *pacer = nullptr)
      : m_source(source), m_render(render), m_pacer(pacer)
  {
  }

  void Process() override;
  /// Stops the thread, waking it from whatever it waits for.
  void Stop();

  /// Asks for playback to go on from media time us: the queued audio is
  /// flushed and the next buffer starts a new timeline there.
  void RequestSeek(int64_t us);
  /// A seek asked for has not been carried out yet.
  bool SeekPending();
  /// Decoding or flushing failed; what failed.
  bool Failed(std::string *what = nullptr);
  /// What the user should hear of (a seek refused: playback goes on), once;
  /// empty if nothing.
  std::string TakeNotice();
  /// Media time just after the last frame sent.
  int64_t EndOfSent();

private:
  void Fail(const std::string &what);
  /// Waits until media time us is due; false if a seek or the stop came first.
  bool WaitDue(int64_t us);
  /// A seek or the stop was asked for: a wait for a buffer gives up.
  bool Interrupted();

  CAudioSource &m_source;
  CRenderClient &m_render;
  CPacer *m_pacer;
  std::mutex m_mu;              ///< guards the fields below
  std::condition_variable m_cv; ///< a seek was asked for
  bool m_seek = false;
  bool m_stopping = false;
  int64_t m_seek_to = 0;
  bool m_failed = false;
  std::string m_error;
  std::string m_notice;
  int64_t m_end_of_sent = 0;
};

#pragma GCC diagnostic pop

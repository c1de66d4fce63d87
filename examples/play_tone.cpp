// Demo: plays a tone through "OMX.alsa.audio_render" as a player drives it,
// with the host's clock component tunnelled to the clock port.
//
//   play_tone [device] [seconds] [speed]
//
// device defaults to "null" (ALSA's sink that discards); "default" plays on
// the sound card, "file:out.raw" records what would be heard.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "ILCore.h"
#include "clock/HostClock.h"
#include "linux/Pcmout.h"

namespace {

const OMX_U32 kRate = 48000, kChannels = 2, kBufferBytes = 8192;

// What the components tell the player: completions, errors, returned buffers.
struct Player
{
  std::mutex lock;
  std::condition_variable changed;
  std::deque<OMX_BUFFERHEADERTYPE *> free_buffers;
  int completions = 0;
  bool error = false;
  bool ended = false;
};

OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2, OMX_PTR)
{
  Player *p = static_cast<Player *>(app);
  std::lock_guard<std::mutex> g(p->lock);
  if (e == OMX_EventCmdComplete)
    p->completions++;
  else if (e == OMX_EventError && d1 != OMX_U32(OMX_ErrorPortUnpopulated))
    p->error = true;
  else if (e == OMX_EventBufferFlag && (d2 & OMX_BUFFERFLAG_EOS))
    p->ended = true;
  p->changed.notify_all();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  Player *p = static_cast<Player *>(app);
  std::lock_guard<std::mutex> g(p->lock);
  p->free_buffers.push_back(b);
  p->changed.notify_all();
  return OMX_ErrorNone;
}

template <typename Pred> bool Wait(Player &p, Pred pred)
{
  std::unique_lock<std::mutex> g(p.lock);
  return p.changed.wait_for(g, std::chrono::seconds(10), [&] { return pred() || p.error; }) &&
         !p.error;
}

// Sends StateSet to the clock, then to the render (the clock must run first
// and stop first), and waits for both completions. To Executing the clock
// must have arrived first: a buffer the render offers it before stays with
// the render until its next command.
bool Transition(Player &player, Player &clock_events, OMX_COMPONENTTYPE *clock,
                OMX_COMPONENTTYPE *render, OMX_STATETYPE state)
{
  int render_seen, clock_seen;
  {
    std::lock_guard<std::mutex> g(player.lock);
    render_seen = player.completions;
  }
  {
    std::lock_guard<std::mutex> g(clock_events.lock);
    clock_seen = clock_events.completions;
  }
  clock->SendCommand(clock, OMX_CommandStateSet, state, nullptr);
  if (state == OMX_StateExecuting &&
      !Wait(clock_events, [&] { return clock_events.completions > clock_seen; }))
    return false;
  render->SendCommand(render, OMX_CommandStateSet, state, nullptr);
  return Wait(clock_events, [&] { return clock_events.completions > clock_seen; }) &&
         Wait(player, [&] { return player.completions > render_seen; });
}

} // namespace

int main(int argc, char **argv)
{
  const char *device = argc > 1 ? argv[1] : "null";
  double seconds = argc > 2 ? atof(argv[2]) : 2.0;
  double speed = argc > 3 ? atof(argv[3]) : 1.0;

  Player player, clock_events;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_CALLBACKTYPE clock_cb{OnEvent, nullptr, nullptr};
  OMX_HANDLETYPE render_h = nullptr, clock_h = nullptr;
  if (PCMOUT_GetHandle(&render_h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), &player,
                       &cb) != OMX_ErrorNone ||
      HostClock_Create(&clock_h, &clock_cb, &clock_events) != OMX_ErrorNone) {
    fprintf(stderr, "cannot create the components\n");
    return 1;
  }
  auto *render = static_cast<OMX_COMPONENTTYPE *>(render_h);
  auto *clock = static_cast<OMX_COMPONENTTYPE *>(clock_h);

  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nChannels = kChannels;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = kRate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  strncpy(reinterpret_cast<char *>(dest.sName), device, sizeof dest.sName - 1);
  OMX_TIME_CONFIG_SCALETYPE scale;
  memset(&scale, 0, sizeof scale);
  omx_init(scale);
  scale.xScale = static_cast<OMX_S32>(lround(speed * 65536.0));
  if (render->SetParameter(render_h, OMX_IndexParamAudioPcm, &pcm) != OMX_ErrorNone ||
      render->SetConfig(render_h, OMX_IndexConfigBrcmAudioDestination, &dest) != OMX_ErrorNone ||
      clock->SetConfig(clock_h, OMX_IndexConfigTimeScale, &scale) != OMX_ErrorNone ||
      OMX_SetupTunnel(clock_h, HOSTCLOCK_PORT_BASE, render_h, 1) != OMX_ErrorNone) {
    fprintf(stderr, "cannot configure the components\n");
    return 1;
  }

  // Loaded -> Idle: the player gives the audio port its buffers.
  clock->SendCommand(clock_h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  render->SendCommand(render_h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  std::vector<OMX_BUFFERHEADERTYPE *> buffers;
  while (buffers.size() < 4) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    // EmptyBufferDone hands back the header's pAppPrivate: the player.
    if (render->AllocateBuffer(render_h, &b, 0, &player, kBufferBytes) == OMX_ErrorNone)
      buffers.push_back(b);
    else
      usleep(1000); // not before the component has taken up the command
  }
  player.free_buffers.assign(buffers.begin(), buffers.end());
  bool ok = Wait(player, [&] { return player.completions >= 1; }) &&
            Wait(clock_events, [&] { return clock_events.completions >= 1; }) &&
            Transition(player, clock_events, clock, render, OMX_StateExecuting);

  // Stream the tone, 1024 frames a buffer, the last one ending the stream.
  const size_t frames_per_buffer = kBufferBytes / 2 / (2 * kChannels);
  const size_t total = static_cast<size_t>(seconds * kRate);
  size_t sent = 0;
  while (ok && sent < total) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    ok = Wait(player, [&] { return !player.free_buffers.empty(); });
    if (!ok)
      break;
    {
      std::lock_guard<std::mutex> g(player.lock);
      b = player.free_buffers.front();
      player.free_buffers.pop_front();
    }
    size_t n = std::min(frames_per_buffer, total - sent);
    int16_t *s = reinterpret_cast<int16_t *>(b->pBuffer);
    for (size_t i = 0; i < n; i++)
      for (OMX_U32 c = 0; c < kChannels; c++)
        s[i * kChannels + c] = static_cast<int16_t>(
            8000 * sin(2 * M_PI * (c ? 660.0 : 440.0) * double(sent + i) / kRate));
    b->nOffset = 0;
    b->nFilledLen = static_cast<OMX_U32>(n * kChannels * 2);
    b->nTimeStamp = omx_ticks_from_s64(static_cast<int64_t>(sent) * 1000000 / kRate);
    b->nFlags = (sent == 0 ? OMX_BUFFERFLAG_STARTTIME : 0) |
                (sent + n == total ? OMX_BUFFERFLAG_EOS : 0);
    sent += n;
    ok = render->EmptyThisBuffer(render_h, b) == OMX_ErrorNone;
  }
  ok = ok && Wait(player, [&] { return player.ended && player.free_buffers.size() == 4; });

  std::vector<HostClockReference> refs = HostClock_References(clock_h);
  int64_t last_ref = 0;
  size_t audio_refs = 0;
  for (const HostClockReference &r : refs)
    if (r.index == OMX_IndexConfigTimeCurrentAudioReference) {
      audio_refs++;
      last_ref = r.timestamp;
    }
  printf("played %.2f s of a 440/660 Hz tone on '%s' at speed %.3f: %zu frames sent, "
         "%zu audio references, last at %.3f s\n",
         seconds, device, speed, sent, audio_refs, double(last_ref) / 1e6);

  // Back down: Executing -> Idle -> Loaded, then free both.
  bool down = Transition(player, clock_events, clock, render, OMX_StateIdle);
  if (down) {
    int seen = player.completions, clock_seen = clock_events.completions;
    clock->SendCommand(clock_h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    render->SendCommand(render_h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
    for (OMX_BUFFERHEADERTYPE *b : buffers)
      render->FreeBuffer(render_h, 0, b);
    down = Wait(player, [&] { return player.completions > seen; }) &&
           Wait(clock_events, [&] { return clock_events.completions > clock_seen; });
  }
  PCMOUT_FreeHandle(render_h);
  HostClock_Free(clock_h);
  if (!ok || !down) {
    fprintf(stderr, "playback failed\n");
    return 1;
  }
  return 0;
}

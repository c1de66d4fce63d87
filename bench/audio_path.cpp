// Plays a WAV file (16-bit PCM) through one of three paths and reports what
// the whole process cost:
//
//   audio_path ours   FILE FRAMES DEVICE  the render component, host clock tunnelled
//   audio_path floor1 FILE FRAMES DEVICE  one thread: the component's resampler calls
//                                         and snd_pcm_writei, nothing else
//   audio_path floor2 FILE FRAMES DEVICE  floor1's work on a worker thread, a client
//                                         thread handing it 4 buffers through a mutex
//                                         and two condition variables
//   audio_path core   FILE FRAMES DEVICE  the render component through the IL core, as a
//                                         standard client drives it: no clock, the
//                                         clock port disabled (the device's pace)
//   audio_path direct FILE FRAMES DEVICE  the same on the direct path: no clock, one
//                                         media-time buffer at normal speed on port 1
//   audio_path make-wav FILE SECONDS RATE writes a stereo S16 test file
//
// Options after DEVICE, for every path:
//   --no-simd    libavutil's SIMD kernels off (av_force_cpu_flags(0)), as on a
//                core without them
//   --speed S    plays S times as fast: ours sets the host clock's scale, the
//                floors ask libswresample for the stretch the component asks for
//
// FRAMES is the frames per buffer the client hands over. The result is one
// line of key=value pairs: cpu_s (user + system of the process), wall_s,
// audio_s, rss_early_kb (resident once a minute of audio was handed over, or
// at one second), maxrss_kb (peak).
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#include <alsa/asoundlib.h>

#include "ILCore.h"
#include "bench_wav.h"
#include "clock/HostClock.h"
#include "linux/Pcmout.h"

namespace {

// The component's audio port takes buffers of this many bytes and converts
// at most that much input at a time; the floors chunk the same way.
constexpr size_t kPortBufferBytes = 8192;
constexpr int kBuffers = 4;

// The clock's scale (Q16) the audio is played at; set once from --speed.
int32_t g_scale = 0x10000;

// ---------------------------------------------------------------------------
// The floors: the component's device set-up and resampler calls, without the
// component around them.

struct Floor
{
  snd_pcm_t *dev = nullptr;
  SwrContext *swr = nullptr;
  unsigned channels = 0, in_rate = 0, rate = 0;
  size_t chunk_frames = 0, out_capacity = 0;
  std::vector<int16_t> out;

  void Open(const char *device, unsigned in_channels, unsigned in_sample_rate)
  {
    channels = in_channels;
    in_rate = rate = in_sample_rate;
    if (snd_pcm_open(&dev, device, SND_PCM_STREAM_PLAYBACK, 0) < 0)
      Die("cannot open the device");
    snd_pcm_uframes_t buffer_size = rate / 5, period_size = buffer_size / 4,
                      period_size_max = buffer_size / 3;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_hw_params_any(dev, hw);
    if (snd_pcm_hw_params_set_channels(dev, hw, channels) < 0 ||
        snd_pcm_hw_params_set_access(dev, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_rate_near(dev, hw, &rate, nullptr) < 0 ||
        snd_pcm_hw_params_set_format(dev, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_period_size_max(dev, hw, &period_size_max, nullptr) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(dev, hw, &buffer_size) < 0 ||
        snd_pcm_hw_params_set_period_size_near(dev, hw, &period_size, nullptr) < 0 ||
        snd_pcm_hw_params(dev, hw) < 0)
      Die("cannot configure the device");

    AVChannelLayout layout;
    av_channel_layout_default(&layout, int(channels));
    if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, int(rate), &layout,
                            AV_SAMPLE_FMT_S16, int(in_rate), 0, nullptr) < 0)
      Die("cannot set up the resampler");
    av_channel_layout_uninit(&layout);
    av_opt_set_double(swr, "cutoff", 0.985, 0);
    av_opt_set_int(swr, "filter_size", 64, 0);
    if (swr_init(swr) < 0)
      Die("cannot set up the resampler");
    size_t frame_size = 2 * channels;
    chunk_frames = kPortBufferBytes / frame_size;
    size_t stretched = (2 * chunk_frames * rate + in_rate - 1) / in_rate + 256;
    out_capacity = std::max(2 * kPortBufferBytes / frame_size, stretched);
    out.resize(out_capacity * channels);
  }

  void Play(const uint8_t *in, size_t bytes)
  {
    size_t in_len = bytes / (2 * channels);
    // The component's stretch, once per buffer: this input comes out as
    // `nominal` frames at the device's rate, and as nominal + delta at the
    // scale. At normal speed delta is 0, and the call still keeps
    // libswresample's filter running, as it does in the component.
    int64_t nominal = int64_t(in_len) * rate / in_rate;
    int64_t delta = nominal * (0x10000 - g_scale) / g_scale;
    int64_t distance = nominal + delta;
    swr_set_compensation(swr, int(delta), int(distance > 0 ? distance : 1));
    for (size_t pos = 0; pos < in_len;) {
      size_t n = std::min(in_len - pos, chunk_frames);
      const uint8_t *src = in + pos * 2 * channels;
      uint8_t *dst = reinterpret_cast<uint8_t *>(out.data());
      int got = swr_convert(swr, &dst, int(out_capacity), &src, int(n));
      for (size_t done = 0; got > 0 && done < size_t(got);) {
        snd_pcm_sframes_t w = snd_pcm_writei(dev, dst + done * 2 * channels, size_t(got) - done);
        if (w < 0) {
          if (snd_pcm_recover(dev, int(w), 1) < 0)
            Die("device failed");
          w = 0;
        }
        done += size_t(w);
      }
      pos += n;
    }
  }

  void Close()
  {
    snd_pcm_drain(dev);
    snd_pcm_close(dev);
    swr_free(&swr);
  }
};

// The resident size early in the stream: once a minute of audio has been
// handed over (a second of wall time at real-time pace comes first).
struct Progress
{
  double start = 0;
  size_t early_bytes = 0; ///< data_left once a minute of audio is read
  long rss_early = 0;
  void Tick(const Wav &wav)
  {
    if (!rss_early && (wav.data_left <= early_bytes || Now() - start >= 1.0))
      rss_early = ResidentKb();
  }
};

void RunFloor1(Wav &wav, size_t frames, const char *device, Progress &progress)
{
  Floor floor;
  floor.Open(device, wav.channels, wav.rate);
  std::vector<uint8_t> buf(frames * 2 * wav.channels);
  progress.start = Now();
  while (size_t got = wav.Read(buf.data(), buf.size())) {
    floor.Play(buf.data(), got);
    progress.Tick(wav);
  }
  floor.Close();
}

// One buffer of the client/worker hand-off.
struct Slot
{
  std::vector<uint8_t> data;
  size_t filled = 0;
  bool last = false;
};

void RunFloor2(Wav &wav, size_t frames, const char *device, Progress &progress)
{
  std::mutex lock;
  std::condition_variable to_worker, to_client;
  std::deque<Slot *> queued, returned; // both guarded by lock
  std::vector<Slot> slots(kBuffers);
  for (Slot &s : slots) {
    s.data.resize(frames * 2 * wav.channels);
    returned.push_back(&s);
  }
  Floor floor;
  floor.Open(device, wav.channels, wav.rate);

  std::thread worker([&] {
    for (;;) {
      Slot *s;
      {
        std::unique_lock<std::mutex> g(lock);
        to_worker.wait(g, [&] { return !queued.empty(); });
        s = queued.front();
        queued.pop_front();
      }
      floor.Play(s->data.data(), s->filled);
      bool last = s->last;
      {
        std::lock_guard<std::mutex> g(lock);
        returned.push_back(s);
      }
      to_client.notify_one();
      if (last)
        return;
    }
  });

  progress.start = Now();
  for (bool more = true; more;) {
    Slot *s;
    {
      std::unique_lock<std::mutex> g(lock);
      to_client.wait(g, [&] { return !returned.empty(); });
      s = returned.front();
      returned.pop_front();
    }
    s->filled = wav.Read(s->data.data(), s->data.size());
    more = s->filled > 0;
    s->last = !more;
    {
      std::lock_guard<std::mutex> g(lock);
      queued.push_back(s);
    }
    to_worker.notify_one();
    progress.Tick(wav);
  }
  worker.join();
  floor.Close();
}

// ---------------------------------------------------------------------------
// Ours: the render component as a player drives it.

struct Events
{
  std::mutex lock;
  std::condition_variable changed;
  std::deque<OMX_BUFFERHEADERTYPE *> free_buffers;
  int completions = 0;
  bool error = false, ended = false;
};

OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32 d1, OMX_U32 d2,
                      OMX_PTR)
{
  auto *p = static_cast<Events *>(app);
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
  auto *p = static_cast<Events *>(app);
  {
    std::lock_guard<std::mutex> g(p->lock);
    p->free_buffers.push_back(b);
  }
  // Woken after the unlock, the client does not block on the mutex at once.
  p->changed.notify_all();
  return OMX_ErrorNone;
}

template <typename Pred> void WaitFor(Events &p, Pred pred, const char *what)
{
  std::unique_lock<std::mutex> g(p.lock);
  if (!p.changed.wait_for(g, std::chrono::seconds(20), [&] { return pred() || p.error; }) ||
      p.error)
    Die(what);
}

// Clock first on the way up and on the way down, as the clock requires. To
// Executing the clock must have arrived before the render component offers it
// its buffers: one it refuses stays with the render component until its next
// command. (To Idle from Loaded both go at once: the clock waits for them.)
void Transition(Events &render_ev, Events &clock_ev, OMX_COMPONENTTYPE *render,
                OMX_COMPONENTTYPE *clock, OMX_STATETYPE state,
                std::vector<OMX_BUFFERHEADERTYPE *> *allocate, size_t bytes)
{
  int r0, c0;
  {
    std::lock_guard<std::mutex> g(render_ev.lock);
    r0 = render_ev.completions;
  }
  {
    std::lock_guard<std::mutex> g(clock_ev.lock);
    c0 = clock_ev.completions;
  }
  clock->SendCommand(clock, OMX_CommandStateSet, state, nullptr);
  if (state == OMX_StateExecuting)
    WaitFor(clock_ev, [&] { return clock_ev.completions > c0; }, "the clock did not change state");
  render->SendCommand(render, OMX_CommandStateSet, state, nullptr);
  if (allocate) {
    while (allocate->size() < size_t(kBuffers)) {
      OMX_BUFFERHEADERTYPE *b = nullptr;
      if (render->AllocateBuffer(render, &b, 0, &render_ev, OMX_U32(bytes)) == OMX_ErrorNone)
        allocate->push_back(b);
      else
        usleep(1000); // the component has not taken up the command yet
    }
  } else if (state == OMX_StateLoaded) {
    for (OMX_BUFFERHEADERTYPE *b : render_ev.free_buffers)
      render->FreeBuffer(render, 0, b);
  }
  WaitFor(clock_ev, [&] { return clock_ev.completions > c0; }, "the clock did not change state");
  WaitFor(render_ev, [&] { return render_ev.completions > r0; },
          "the render component did not change state");
}

void RunOurs(Wav &wav, size_t frames, const char *device, Progress &progress)
{
  Events render_ev, clock_ev;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_CALLBACKTYPE clock_cb{OnEvent, nullptr, nullptr};
  OMX_HANDLETYPE rh = nullptr, ch = nullptr;
  if (PCMOUT_GetHandle(&rh, const_cast<OMX_STRING>("OMX.alsa.audio_render"), &render_ev, &cb) !=
          OMX_ErrorNone ||
      HostClock_Create(&ch, &clock_cb, &clock_ev) != OMX_ErrorNone)
    Die("cannot create the components");
  auto *render = static_cast<OMX_COMPONENTTYPE *>(rh);
  auto *clock = static_cast<OMX_COMPONENTTYPE *>(ch);

  // Set while the clock is Loaded: its first media-time buffer, at
  // Executing, carries the scale, so no buffer plays at another speed.
  OMX_TIME_CONFIG_SCALETYPE scale;
  memset(&scale, 0, sizeof scale);
  omx_init(scale);
  scale.xScale = g_scale;
  if (clock->SetConfig(ch, OMX_IndexConfigTimeScale, &scale) != OMX_ErrorNone)
    Die("the clock refused the scale");

  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nChannels = wav.channels;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = wav.rate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  strncpy(reinterpret_cast<char *>(dest.sName), device, sizeof dest.sName - 1);
  if (render->SetParameter(rh, OMX_IndexParamAudioPcm, &pcm) != OMX_ErrorNone ||
      render->SetConfig(rh, OMX_IndexConfigBrcmAudioDestination, &dest) != OMX_ErrorNone ||
      OMX_SetupTunnel(ch, HOSTCLOCK_PORT_BASE, rh, 1) != OMX_ErrorNone)
    Die("cannot configure the components");

  const size_t bytes = frames * 2 * wav.channels;
  std::vector<OMX_BUFFERHEADERTYPE *> buffers;
  Transition(render_ev, clock_ev, render, clock, OMX_StateIdle, &buffers, bytes);
  render_ev.free_buffers.assign(buffers.begin(), buffers.end());
  Transition(render_ev, clock_ev, render, clock, OMX_StateExecuting, nullptr, 0);

  progress.start = Now();
  int64_t sent = 0;
  for (bool more = true; more;) {
    OMX_BUFFERHEADERTYPE *b;
    WaitFor(render_ev, [&] { return !render_ev.free_buffers.empty(); }, "no buffer came back");
    {
      std::lock_guard<std::mutex> g(render_ev.lock);
      b = render_ev.free_buffers.front();
      render_ev.free_buffers.pop_front();
    }
    size_t got = wav.Read(b->pBuffer, bytes);
    more = got > 0;
    b->nOffset = 0;
    b->nFilledLen = OMX_U32(got);
    b->nTimeStamp = omx_ticks_from_s64(sent * 1000000 / wav.rate);
    b->nFlags = (sent == 0 ? OMX_BUFFERFLAG_STARTTIME : 0) | (more ? 0 : OMX_BUFFERFLAG_EOS);
    sent += int64_t(got / (2 * wav.channels));
    if (render->EmptyThisBuffer(rh, b) != OMX_ErrorNone)
      Die("EmptyThisBuffer refused");
    progress.Tick(wav);
  }
  WaitFor(render_ev, [&] { return render_ev.ended && render_ev.free_buffers.size() == size_t(kBuffers); },
          "the end of the stream was not reported");

  Transition(render_ev, clock_ev, render, clock, OMX_StateIdle, nullptr, 0);
  Transition(render_ev, clock_ev, render, clock, OMX_StateLoaded, nullptr, 0);
  PCMOUT_FreeHandle(rh);
  HostClock_Free(ch);
}

// The render component without a clock, through the IL core or directly:
// what the core's standard face costs on top of the component.
void RunStandalone(Wav &wav, size_t frames, const char *device, Progress &progress, bool core)
{
  Events ev;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_HANDLETYPE rh = nullptr;
  const OMX_STRING name = const_cast<OMX_STRING>("OMX.alsa.audio_render");
  if (core ? OMX_Init() != OMX_ErrorNone || OMX_GetHandle(&rh, name, &ev, &cb) != OMX_ErrorNone
           : PCMOUT_GetHandle(&rh, name, &ev, &cb) != OMX_ErrorNone)
    Die("cannot create the component");
  auto *render = static_cast<OMX_COMPONENTTYPE *>(rh);
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nChannels = wav.channels;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = wav.rate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  strncpy(reinterpret_cast<char *>(dest.sName), device, sizeof dest.sName - 1);
  if (render->SetParameter(rh, OMX_IndexParamAudioPcm, &pcm) != OMX_ErrorNone ||
      render->SetConfig(rh, OMX_IndexConfigBrcmAudioDestination, &dest) != OMX_ErrorNone)
    Die("cannot configure the component");
  auto go = [&](OMX_STATETYPE state, std::vector<OMX_BUFFERHEADERTYPE *> *allocate) {
    int c0;
    {
      std::lock_guard<std::mutex> g(ev.lock);
      c0 = ev.completions;
    }
    render->SendCommand(rh, OMX_CommandStateSet, state, nullptr);
    if (allocate)
      for (auto &[port, size] : {std::pair<OMX_U32, size_t>{0, frames * 2 * wav.channels},
                                 {1, sizeof(OMX_TIME_MEDIATIMETYPE)}}) {
        for (int i = 0; i < (port == 0 ? kBuffers : core ? 0 : 1); i++) {
          OMX_BUFFERHEADERTYPE *b = nullptr;
          if (render->AllocateBuffer(rh, &b, port, &ev, OMX_U32(size)) != OMX_ErrorNone)
            Die("AllocateBuffer refused");
          allocate->push_back(b);
        }
      }
    WaitFor(ev, [&] { return ev.completions > c0; }, "the component did not change state");
  };
  if (core) {
    render->SendCommand(rh, OMX_CommandPortDisable, 1, nullptr);
    WaitFor(ev, [&] { return ev.completions > 0; }, "the clock port was not disabled");
  }
  std::vector<OMX_BUFFERHEADERTYPE *> buffers;
  go(OMX_StateIdle, &buffers);
  for (OMX_BUFFERHEADERTYPE *b : buffers)
    if (b->nInputPortIndex == 0)
      ev.free_buffers.push_back(b);
  go(OMX_StateExecuting, nullptr);
  if (!core) {
    // Normal speed, once; the buffer comes straight back (not an audio buffer).
    OMX_BUFFERHEADERTYPE *clock_buf = buffers.back();
    auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(clock_buf->pBuffer);
    memset(mt, 0, sizeof *mt);
    omx_init(*mt);
    mt->xScale = 0x10000;
    clock_buf->nFilledLen = sizeof *mt;
    if (render->EmptyThisBuffer(rh, clock_buf) != OMX_ErrorNone)
      Die("the clock buffer was refused");
    std::lock_guard<std::mutex> g(ev.lock);
    ev.free_buffers.erase(std::remove(ev.free_buffers.begin(), ev.free_buffers.end(), clock_buf),
                          ev.free_buffers.end());
  }

  const size_t bytes = frames * 2 * wav.channels;
  progress.start = Now();
  for (bool more = true; more;) {
    OMX_BUFFERHEADERTYPE *b;
    WaitFor(ev, [&] { return !ev.free_buffers.empty(); }, "no buffer came back");
    {
      std::lock_guard<std::mutex> g(ev.lock);
      b = ev.free_buffers.front();
      ev.free_buffers.pop_front();
    }
    size_t got = wav.Read(b->pBuffer, bytes);
    more = got > 0;
    b->nOffset = 0;
    b->nFilledLen = OMX_U32(got);
    b->nFlags = more ? 0 : OMX_BUFFERFLAG_EOS;
    if (render->EmptyThisBuffer(rh, b) != OMX_ErrorNone)
      Die("EmptyThisBuffer refused");
    progress.Tick(wav);
  }
  WaitFor(ev, [&] { return ev.ended && ev.free_buffers.size() == size_t(kBuffers); },
          "the end of the stream was not reported");
  go(OMX_StateIdle, nullptr);
  int c0;
  {
    std::lock_guard<std::mutex> g(ev.lock);
    c0 = ev.completions;
  }
  render->SendCommand(rh, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_BUFFERHEADERTYPE *b : buffers)
    render->FreeBuffer(rh, b->nInputPortIndex, b);
  WaitFor(ev, [&] { return ev.completions > c0; }, "the component did not unload");
  if (core) {
    OMX_FreeHandle(rh);
    OMX_Deinit();
  } else {
    PCMOUT_FreeHandle(rh);
  }
}

} // namespace

int main(int argc, char **argv)
{
  if (argc == 5 && !strcmp(argv[1], "make-wav"))
    return MakeWav(argv[2], atof(argv[3]), unsigned(atoi(argv[4])));
  if (argc < 5) {
    fprintf(stderr, "usage: audio_path ours|floor1|floor2|core|direct FILE FRAMES DEVICE [--no-simd] "
                    "[--speed S]\n"
                    "       audio_path make-wav FILE SECONDS RATE\n");
    return 2;
  }
  for (int i = 5; i < argc; i++) {
    if (!strcmp(argv[i], "--no-simd")) {
      // Before any libswresample context exists: it picks its kernels at
      // swr_init from these flags.
      av_force_cpu_flags(0);
    } else if (!strcmp(argv[i], "--speed") && i + 1 < argc) {
      double speed = atof(argv[++i]);
      // The component follows scales of 1/256 to 2 (others play at normal speed).
      if (!(speed >= 1.0 / 256 && speed <= 2.0))
        Die("--speed must lie between 1/256 and 2");
      g_scale = int32_t(lround(speed * 0x10000));
    } else {
      Die("unknown option");
    }
  }
  std::string mode = argv[1];
  size_t frames = size_t(atol(argv[3]));
  if (frames == 0)
    Die("FRAMES must be positive");
  Wav wav;
  wav.Open(argv[2]);
  double audio_s = double(wav.data_left) / (2.0 * wav.channels * wav.rate);
  double t0 = Now();
  Progress progress;
  size_t minute = size_t(60) * 2 * wav.channels * wav.rate;
  progress.early_bytes = wav.data_left > minute ? wav.data_left - minute : 0;
  if (mode == "ours")
    RunOurs(wav, frames, argv[4], progress);
  else if (mode == "floor1")
    RunFloor1(wav, frames, argv[4], progress);
  else if (mode == "floor2")
    RunFloor2(wav, frames, argv[4], progress);
  else if (mode == "core" || mode == "direct")
    RunStandalone(wav, frames, argv[4], progress, mode == "core");
  else
    Die("unknown mode");
  double wall = Now() - t0;
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  printf("cpu_s=%.4f wall_s=%.4f audio_s=%.3f rss_early_kb=%ld maxrss_kb=%ld\n", cpu, wall,
         audio_s, progress.rss_early ? progress.rss_early : ResidentKb(), PeakResidentKb());
  return 0;
}

// The peer: plays a WAV file (16-bit PCM) through Bellagio's ALSA sink
// "OMX.st.alsa.alsasink", reached through Bellagio's IL core, and reports the
// process's cost on one line as audio_path does.
//
//   bellagio_play FILE FRAMES
//
// The sink opens ALSA "default"; bench/run points that at ALSA's null sink
// with a configuration of its own, and keeps Bellagio's component registry in
// a private file (OMX_BELLAGIO_REGISTRY). Built apart from our libraries: the
// core defines the IL's global entry points as ours do.
#include <OMX_Audio.h>
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <sys/resource.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "bench_wav.h"

namespace {

// Plays the file by taking one OpenMAX IL sink through its whole life: Loaded, Idle, Executing,
// then back down. The main thread is the client, and it shares a single Events object with the
// component's callbacks, which count finished commands and queue returned buffers under its mutex.
// Every command follows the same order: note the completion count, send, then wait until the count
// has passed the note. An error event or 20 seconds without the awaited change ends the process
// through Die.
constexpr OMX_U32 kBuffers = 4;

// Clears the structure before stamping its size and IL version 1.1.2, so it has to run before any
// other field is set.
template <typename T> void Init(T &s)
{
  memset(&s, 0, sizeof s);
  s.nSize = sizeof s;
  s.nVersion.s.nVersionMajor = 1;
  s.nVersion.s.nVersionMinor = 1;
  s.nVersion.s.nRevision = 2;
  s.nVersion.s.nStep = 0;
}

// All fields are guarded by lock once callbacks can run. error is never reset, so one error event
// makes the next WaitFor end the process.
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
  // A growing count rather than a flag: a completion that arrives before the client starts waiting
  // is still seen.
  if (e == OMX_EventCmdComplete)
    p->completions++;
  else if (e == OMX_EventError) {
    fprintf(stderr, "bellagio_play: error event %x\n", unsigned(d1));
    p->error = true;
  } else if (e == OMX_EventBufferFlag && (d2 & OMX_BUFFERFLAG_EOS))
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

// pred runs with p.lock held, so it reads the fields directly; calling Completions from it would
// lock the same mutex twice.
template <typename Pred> void WaitFor(Events &p, Pred pred, const char *what)
{
  std::unique_lock<std::mutex> g(p.lock);
  if (!p.changed.wait_for(g, std::chrono::seconds(20), [&] { return pred() || p.error; }) ||
      p.error)
    Die(what);
}

int Completions(Events &p)
{
  std::lock_guard<std::mutex> g(p.lock);
  return p.completions;
}

} // namespace

int main(int argc, char **argv)
{
  if (argc != 3) {
    fprintf(stderr, "usage: bellagio_play FILE FRAMES\n");
    return 2;
  }
  Wav wav;
  wav.Open(argv[1]);
  size_t frames = size_t(atol(argv[2]));
  if (frames == 0)
    Die("FRAMES must be positive");
  const OMX_U32 bytes = OMX_U32(frames * 2 * wav.channels);
  // Taken before the first Read, which lowers data_left. 192000 bytes of stereo at 48000 Hz give
  // 192000 / (2 * 2 * 48000) = 1 second.
  double audio_s = double(wav.data_left) / (2.0 * wav.channels * wav.rate);
  double t0 = Now();

  Events ev;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_HANDLETYPE h = nullptr;
  if (OMX_Init() != OMX_ErrorNone ||
      OMX_GetHandle(&h, const_cast<OMX_STRING>("OMX.st.alsa.alsasink"), &ev, &cb) !=
          OMX_ErrorNone)
    Die("cannot get OMX.st.alsa.alsasink (is the registry set up?)");
  auto *c = static_cast<OMX_COMPONENTTYPE *>(h);

  // Only the audio port takes part: any other port (a clock input) is disabled.
  OMX_PORT_PARAM_TYPE other;
  Init(other);
  if (c->GetParameter(h, OMX_IndexParamOtherInit, &other) == OMX_ErrorNone)
    for (OMX_U32 p = other.nStartPortNumber; p < other.nStartPortNumber + other.nPorts; p++) {
      // Noted before the command goes out, since its completion may arrive before SendCommand
      // returns.
      int seen = Completions(ev);
      c->SendCommand(h, OMX_CommandPortDisable, p, nullptr);
      WaitFor(ev, [&] { return ev.completions > seen; }, "the clock port was not disabled");
    }

  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  Init(pcm);
  pcm.nPortIndex = 0;
  // Starts from the component's own values, so fields not set below keep them; nPortIndex selects
  // the port and must be filled in first.
  c->GetParameter(h, OMX_IndexParamAudioPcm, &pcm);
  pcm.nChannels = wav.channels;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = wav.rate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  if (c->SetParameter(h, OMX_IndexParamAudioPcm, &pcm) != OMX_ErrorNone)
    Die("the PCM mode was refused");
  OMX_PARAM_PORTDEFINITIONTYPE def;
  Init(def);
  def.nPortIndex = 0;
  if (c->GetParameter(h, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
    Die("no port definition");
  def.nBufferCountActual = std::max(kBuffers, def.nBufferCountMin);
  // The port's size is only ever raised. With 1024 stereo frames (4096 bytes) and a port asking
  // for 8192, buffers hold 8192 but each Read still fills at most 4096.
  def.nBufferSize = std::max(bytes, def.nBufferSize);
  if (c->SetParameter(h, OMX_IndexParamPortDefinition, &def) != OMX_ErrorNone)
    Die("the port definition was refused");
  c->GetParameter(h, OMX_IndexParamPortDefinition, &def);

  int seen = Completions(ev);
  // The move to Idle completes only once the port has all its buffers, so they are allocated
  // between the command and the wait.
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  std::vector<OMX_BUFFERHEADERTYPE *> buffers;
  for (OMX_U32 i = 0; i < def.nBufferCountActual; i++) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    if (c->AllocateBuffer(h, &b, 0, nullptr, def.nBufferSize) != OMX_ErrorNone)
      Die("AllocateBuffer refused");
    buffers.push_back(b);
  }
  WaitFor(ev, [&] { return ev.completions > seen; }, "no Idle");
  seen = Completions(ev);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  WaitFor(ev, [&] { return ev.completions > seen; }, "no Executing");
  // No buffer has been handed over yet, so no OnEmptyDone competes for the queue and the lock is
  // not needed.
  ev.free_buffers.assign(buffers.begin(), buffers.end());

  double start = Now();
  long rss_1s = 0;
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
    // The end is known only when Read returns 0, so the flag travels on a final empty buffer.
    b->nFlags = more ? 0 : OMX_BUFFERFLAG_EOS;
    if (c->EmptyThisBuffer(h, b) != OMX_ErrorNone)
      Die("EmptyThisBuffer refused");
    if (!rss_1s && Now() - start >= 1.0)
      rss_1s = ResidentKb();
  }
  // Waits for every buffer, the empty last one included, because going to Idle earlier would hand
  // back buffers not yet consumed.
  WaitFor(ev, [&] { return ev.free_buffers.size() == buffers.size(); },
          "the buffers did not come back");

  seen = Completions(ev);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  WaitFor(ev, [&] { return ev.completions > seen; }, "no Idle at the end");
  seen = Completions(ev);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  // Freed between the command and the wait: Loaded is reached only when the port has no buffers
  // left.
  for (OMX_BUFFERHEADERTYPE *b : buffers)
    c->FreeBuffer(h, 0, b);
  WaitFor(ev, [&] { return ev.completions > seen; }, "no Loaded at the end");
  OMX_FreeHandle(h);
  OMX_Deinit();

  double wall = Now() - t0;
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // Covers all threads of the process, so work on the component's own threads counts too.
  double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
  printf("cpu_s=%.4f wall_s=%.4f audio_s=%.3f rss_1s_kb=%ld maxrss_kb=%ld\n", cpu, wall, audio_s,
         rss_1s ? rss_1s : ResidentKb(), PeakResidentKb());
  return 0;
}

// How fast the render component moves audio when the device never waits
// (ALSA's null sink), and what the sample conversions cost. The allocation
// counter checks that nothing is allocated per buffer once playing.
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "linux/Pcmout.h"
#include "linux/pcmout/pcmout_samples.h"

namespace {

// operator new is what C++ code allocates through; the component itself uses
// malloc, counted through glibc's hook below.
std::atomic<long> g_allocations{0};

} // namespace

extern "C" void *__libc_malloc(size_t);
extern "C" void *malloc(size_t n)
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

// Returned buffers in a fixed ring, so the benchmark itself allocates nothing.
struct Returns
{
  std::mutex lock;
  std::condition_variable cond;
  OMX_BUFFERHEADERTYPE *ring[8] = {};
  size_t head = 0, count = 0;
};

OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR)
{
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  auto *r = static_cast<Returns *>(app);
  std::lock_guard<std::mutex> g(r->lock);
  r->ring[(r->head + r->count++) % 8] = b;
  r->cond.notify_one();
  return OMX_ErrorNone;
}

OMX_BUFFERHEADERTYPE *TakeBack(Returns &r)
{
  std::unique_lock<std::mutex> g(r.lock);
  r.cond.wait(g, [&] { return r.count > 0; });
  OMX_BUFFERHEADERTYPE *b = r.ring[r.head];
  r.head = (r.head + 1) % 8;
  r.count--;
  return b;
}

void WaitState(OMX_COMPONENTTYPE *c, OMX_STATETYPE s)
{
  OMX_STATETYPE now;
  while (c->GetState(c, &now) == OMX_ErrorNone && now != s)
    usleep(500);
}

// Plays 1024-frame buffers of stereo audio in the given mode, four in flight.
void PlayThrough(benchmark::State &state, OMX_U32 bits, OMX_U32 rate)
{
  Returns returns;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_HANDLETYPE h = nullptr;
  PCMOUT_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), nullptr, &cb);
  auto *c = static_cast<OMX_COMPONENTTYPE *>(h);
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nChannels = 2;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = bits;
  pcm.nSamplingRate = rate;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  c->SetParameter(h, OMX_IndexParamAudioPcm, &pcm);
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  strcpy(reinterpret_cast<char *>(dest.sName), "null");
  c->SetConfig(h, OMX_IndexConfigBrcmAudioDestination, &dest);

  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  std::vector<OMX_BUFFERHEADERTYPE *> audio;
  OMX_BUFFERHEADERTYPE *clock = nullptr;
  const OMX_U32 bytes = 1024 * 2 * (bits / 8);
  while (audio.size() < 4) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    if (c->AllocateBuffer(h, &b, 0, &returns, bytes) == OMX_ErrorNone)
      audio.push_back(b);
    else
      usleep(500);
  }
  c->AllocateBuffer(h, &clock, 1, &returns, sizeof(OMX_TIME_MEDIATIMETYPE));
  WaitState(c, OMX_StateIdle);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  WaitState(c, OMX_StateExecuting);
  auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(clock->pBuffer);
  memset(mt, 0, sizeof *mt);
  omx_init(*mt);
  mt->xScale = 0x10000;
  c->EmptyThisBuffer(h, clock);
  TakeBack(returns);

  for (OMX_BUFFERHEADERTYPE *b : audio)
    memset(b->pBuffer, 0x11, bytes);
  long allocs_before = 0;
  int64_t buffers = 0;
  for (auto _ : state) {
    if (buffers == 8)
      allocs_before = g_allocations.load();
    OMX_BUFFERHEADERTYPE *b = buffers < 4 ? audio[size_t(buffers)] : TakeBack(returns);
    b->nFilledLen = bytes;
    c->EmptyThisBuffer(h, b);
    buffers++;
  }
  long allocs = g_allocations.load() - allocs_before;
  state.SetItemsProcessed(buffers * 1024);
  state.counters["allocs_per_buffer"] =
      buffers > 8 ? double(allocs) / double(buffers - 8) : 0.0;

  for (int64_t i = 0; i < std::min<int64_t>(buffers, 4); i++)
    TakeBack(returns);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  WaitState(c, OMX_StateIdle);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateLoaded, nullptr);
  for (OMX_BUFFERHEADERTYPE *b : audio)
    c->FreeBuffer(h, 0, b);
  c->FreeBuffer(h, 1, clock);
  WaitState(c, OMX_StateLoaded);
  PCMOUT_FreeHandle(h);
}

void BM_PlayS16Stereo48k(benchmark::State &state)
{
  PlayThrough(state, 16, 48000);
}
BENCHMARK(BM_PlayS16Stereo48k)->UseRealTime();

void BM_PlayS24Stereo48k(benchmark::State &state)
{
  PlayThrough(state, 24, 48000);
}
BENCHMARK(BM_PlayS24Stereo48k)->UseRealTime();

void BM_Convert(benchmark::State &state, snd_pcm_format_t fmt)
{
  pcmout_sample_path path;
  pcmout_sample_path_for(fmt, true, &path);
  const size_t samples = 2048;
  std::vector<uint8_t> in(samples * path.in_bytes, 0x5a), dev(samples * path.dev_bytes);
  std::vector<int32_t> work(samples);
  for (auto _ : state) {
    pcmout_decode(path, in.data(), samples, work.data());
    pcmout_encode(path, work.data(), samples, dev.data());
    benchmark::DoNotOptimize(dev.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * samples);
}
BENCHMARK_CAPTURE(BM_Convert, S24_BE, SND_PCM_FORMAT_S24_BE);
BENCHMARK_CAPTURE(BM_Convert, U8, SND_PCM_FORMAT_U8);
BENCHMARK_CAPTURE(BM_Convert, A_LAW, SND_PCM_FORMAT_A_LAW);

} // namespace

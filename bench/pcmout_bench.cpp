// How fast the render component moves audio when the device never waits
// (ALSA's null sink), and what each PCM mode's sample path costs. The allocation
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

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "linux/Pcmout.h"
#include "linux/pcmout/pcmout_layout.h"
#include "linux/pcmout/pcmout_samples.h"

namespace {

// operator new is what C++ code allocates through; the component itself uses
// malloc, counted through glibc's hook below.
std::atomic<long> g_allocations{0};

} // namespace

// glibc's own allocator under its internal name: forwarding to malloc from the replacement below
// would recurse without end.
extern "C" void *__libc_malloc(size_t);
// Defined in the program, this takes the place of glibc's malloc for the whole process, so calls
// from any thread and from the libraries are counted, and operator new with them. calloc, realloc
// and posix_memalign do not pass through here and stay uncounted. Relaxed order is enough, since
// the count guards no other data.
extern "C" void *malloc(size_t n)
{
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}

namespace {

// Returned buffers in a fixed ring, so the benchmark itself allocates nothing.
struct Returns
{
  // Guards the ring, head and count, which the component's callback writes and the benchmark
  // thread reads.
  std::mutex lock;
  std::condition_variable cond;
  // Eight slots can't overflow: a run owns four audio buffers and one clock buffer, and each is in
  // the ring at most once. Nothing checks for a full ring, so more buffers than slots would
  // overwrite entries.
  OMX_BUFFERHEADERTYPE *ring[8] = {};
  size_t head = 0, count = 0;
};

// Events are dropped, errors included; the benchmark learns of state changes by polling in
// WaitState.
OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR)
{
  return OMX_ErrorNone;
}

// app is the Returns given to AllocateBuffer for this header, not the application pointer of
// PCMOUT_GetHandle, which is null here.
OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR app, OMX_BUFFERHEADERTYPE *b)
{
  auto *r = static_cast<Returns *>(app);
  std::lock_guard<std::mutex> g(r->lock);
  // The new entry goes just past the newest one: with head 6 and count 3 it lands in slot (6 + 3)
  // % 8 = 1, and count becomes 4.
  r->ring[(r->head + r->count++) % 8] = b;
  r->cond.notify_one();
  return OMX_ErrorNone;
}

// Takes the oldest returned buffer and blocks without a timeout, so call it only while a submitted
// buffer is still to be taken back.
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
  // A failing GetState also ends the wait, and it keeps the comparison from reading now before it
  // has been set.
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

  // The move to Idle completes only once the ports have their buffers, so these are allocated
  // between the command and WaitState; waiting first would never end.
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  std::vector<OMX_BUFFERHEADERTYPE *> audio;
  OMX_BUFFERHEADERTYPE *clock = nullptr;
  // Two channels of packed samples: 4096 bytes at 16 bits, 6144 at 24.
  const OMX_U32 bytes = 1024 * 2 * (bits / 8);
  // AllocateBuffer can be refused until the component has taken up the Idle command, hence the
  // retry.
  while (audio.size() < 4) {
    OMX_BUFFERHEADERTYPE *b = nullptr;
    if (c->AllocateBuffer(h, &b, 0, &returns, bytes) == OMX_ErrorNone)
      audio.push_back(b);
    else
      usleep(500);
  }
  // Port 1 is the clock port. No retry is needed, as the audio port has by now accepted its
  // buffers under the same command.
  c->AllocateBuffer(h, &clock, 1, &returns, sizeof(OMX_TIME_MEDIATIMETYPE));
  WaitState(c, OMX_StateIdle);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateExecuting, nullptr);
  WaitState(c, OMX_StateExecuting);
  auto *mt = reinterpret_cast<OMX_TIME_MEDIATIMETYPE *>(clock->pBuffer);
  memset(mt, 0, sizeof *mt);
  omx_init(*mt);
  // The scale is 16.16 fixed point, so 0x10000 is normal speed.
  mt->xScale = 0x10000;
  c->EmptyThisBuffer(h, clock);
  // The clock buffer shares the ring with the audio buffers. It must be out before streaming
  // starts, or the loop could take it for an audio buffer and submit it to port 0.
  TakeBack(returns);

  // Filled once, outside the timed loop; the same samples are then played over and over.
  for (OMX_BUFFERHEADERTYPE *b : audio)
    memset(b->pBuffer, 0x11, bytes);
  long allocs_before = 0;
  int64_t buffers = 0;
  for (auto _ : state) {
    // The first eight buffers are warm-up and their allocations don't count. A run of 108 buffers
    // divides by 100; a run of eight or fewer reports 0.
    if (buffers == 8)
      allocs_before = g_allocations.load();
    // The first four passes hand out the fresh buffers; from then on each pass waits for a
    // returned one, so the loop runs at the pace of the component.
    OMX_BUFFERHEADERTYPE *b = buffers < 4 ? audio[size_t(buffers)] : TakeBack(returns);
    b->nFilledLen = bytes;
    c->EmptyThisBuffer(h, b);
    buffers++;
  }
  long allocs = g_allocations.load() - allocs_before;
  state.SetItemsProcessed(buffers * 1024);
  state.counters["allocs_per_buffer"] =
      buffers > 8 ? double(allocs) / double(buffers - 8) : 0.0;

  // Collects what is still out: four buffers after a long run, but only two if the loop ran twice,
  // where waiting for four would hang.
  for (int64_t i = 0; i < std::min<int64_t>(buffers, 4); i++)
    TakeBack(returns);
  c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
  WaitState(c, OMX_StateIdle);
  // The way down mirrors the way up: Loaded is reached only when the ports have lost their
  // buffers, so they are freed before the wait.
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
// Wall time is what counts, because the playing happens outside the benchmark's own thread, which
// mostly waits.
BENCHMARK(BM_PlayS16Stereo48k)->UseRealTime();

void BM_PlayS24Stereo48k(benchmark::State &state)
{
  PlayThrough(state, 24, 48000);
}
BENCHMARK(BM_PlayS24Stereo48k)->UseRealTime();

// One buffer of 1024 stereo frames through a mode's whole sample path, as
// the worker runs it: decode into the resampler's format, the per-buffer
// compensation call and the conversion (48 kHz in and out, so the filter
// runs as it does at normal speed), encode into the device's format.
// bench/run compares each mode with BM_Native of its resampler format.
constexpr int kPathFrames = 1024;

// PM_BENCH_ITERATIONS=N runs each of these exactly N times: bench/run counts
// their instructions under callgrind, which timing on a loaded machine
// cannot match for repeatability.
void Counted(benchmark::internal::Benchmark *b)
{
  if (const char *n = getenv("PM_BENCH_ITERATIONS"))
    b->Iterations(atol(n));
}

// Same rate, layout and format on both sides. The options must be set before swr_init to take
// effect. The caller releases the context with swr_free.
SwrContext *MakeResampler(AVSampleFormat fmt)
{
  AVChannelLayout layout;
  av_channel_layout_default(&layout, 2);
  SwrContext *swr = nullptr;
  swr_alloc_set_opts2(&swr, &layout, fmt, 48000, &layout, fmt, 48000, 0, nullptr);
  av_channel_layout_uninit(&layout);
  av_opt_set_double(swr, "cutoff", 0.985, 0);
  av_opt_set_int(swr, "filter_size", 64, 0);
  swr_init(swr);
  return swr;
}

void BM_SamplePath(benchmark::State &state, snd_pcm_format_t fmt, bool interleaved)
{
  pcmout_sample_path path;
  pcmout_sample_path_for(fmt, interleaved, &path);
  SwrContext *swr = MakeResampler(path.work_fmt);
  const unsigned planes = interleaved ? 1 : 2;
  const size_t samples = interleaved ? 2 * kPathFrames : kPathFrames; // per plane
  // Room for 2304 frames per channel, well above the 1024 fed in, so a call that returns more than
  // it was given still fits.
  const size_t out_cap = 2 * kPathFrames + 256;
  const size_t out_samples_cap = interleaved ? 2 * out_cap : out_cap;
  std::vector<uint8_t> in(planes * samples * path.in_bytes);
  // A fixed pattern gives every run the same input. The i >> 7 term shifts it every 128 bytes, so
  // it doesn't simply repeat after 256.
  for (size_t i = 0; i < in.size(); i++)
    in[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  std::vector<uint8_t> work(planes * samples * path.work_bytes);
  std::vector<uint8_t> out(planes * out_samples_cap * path.work_bytes);
  std::vector<uint8_t> dev(planes * out_samples_cap * path.dev_bytes);
  for (auto _ : state) {
    const uint8_t *in_planes[2];
    uint8_t *out_planes[2];
    for (unsigned c = 0; c < planes; c++) {
      const uint8_t *src = in.data() + c * samples * path.in_bytes;
      // Without a decode step the resampler reads the input in place, and no copy is made.
      if (path.decode) {
        uint8_t *dst = work.data() + c * samples * path.work_bytes;
        pcmout_decode(path, src, samples, dst);
        src = dst;
      }
      in_planes[c] = src;
      out_planes[c] = out.data() + c * out_samples_cap * path.work_bytes;
    }
    // A delta of 0 over 1024 frames changes no timing, but at equal rates it is this call that
    // makes libswresample switch its resampler on; without it the conversion would skip the
    // filter.
    swr_set_compensation(swr, 0, kPathFrames);
    int got = swr_convert(swr, out_planes, static_cast<int>(out_cap), in_planes, kPathFrames);
    // swr_convert returns frames per channel, while pcmout_encode takes samples per plane: 1024
    // frames are 2048 samples interleaved, 1024 planar. An error or an empty result encodes
    // nothing.
    size_t n = got > 0 ? static_cast<size_t>(got) * (interleaved ? 2 : 1) : 0;
    for (unsigned c = 0; c < planes && path.encode; c++)
      pcmout_encode(path, out_planes[c], n, dev.data() + c * out_samples_cap * path.dev_bytes);
    benchmark::DoNotOptimize(dev.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPathFrames);
  swr_free(&swr);
}
BENCHMARK_CAPTURE(BM_SamplePath, S8, SND_PCM_FORMAT_S8, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, U8, SND_PCM_FORMAT_U8, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S16_LE, SND_PCM_FORMAT_S16_LE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S16_BE, SND_PCM_FORMAT_S16_BE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S24_3LE, SND_PCM_FORMAT_S24_LE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S24_3BE, SND_PCM_FORMAT_S24_BE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S32_LE, SND_PCM_FORMAT_S32_LE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S32_BE, SND_PCM_FORMAT_S32_BE, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, A_LAW, SND_PCM_FORMAT_A_LAW, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, MU_LAW, SND_PCM_FORMAT_MU_LAW, true)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S16_LE_planar, SND_PCM_FORMAT_S16_LE, false)->Apply(Counted);
BENCHMARK_CAPTURE(BM_SamplePath, S24_3LE_planar, SND_PCM_FORMAT_S24_LE, false)->Apply(Counted);

// The baselines: libswresample alone on native samples, same calls.
void BM_Native(benchmark::State &state, AVSampleFormat fmt)
{
  SwrContext *swr = MakeResampler(fmt);
  bool planar = av_sample_fmt_is_planar(fmt) != 0;
  size_t bytes = static_cast<size_t>(av_get_bytes_per_sample(fmt));
  const size_t samples = planar ? kPathFrames : 2 * kPathFrames;
  const size_t out_cap = 2 * kPathFrames + 256;
  const size_t out_samples_cap = planar ? out_cap : 2 * out_cap;
  std::vector<uint8_t> in(2 * kPathFrames * bytes), out(2 * out_cap * bytes);
  for (size_t i = 0; i < in.size(); i++)
    in[i] = static_cast<uint8_t>(i * 37 + (i >> 7));
  for (auto _ : state) {
    // The second pointer matters only for planar formats. For interleaved ones it points just past
    // the end of the vector and is not read.
    const uint8_t *in_planes[2] = {in.data(), in.data() + samples * bytes};
    uint8_t *out_planes[2] = {out.data(), out.data() + out_samples_cap * bytes};
    swr_set_compensation(swr, 0, kPathFrames);
    swr_convert(swr, out_planes, static_cast<int>(out_cap), in_planes, kPathFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPathFrames);
  swr_free(&swr);
}
BENCHMARK_CAPTURE(BM_Native, S16, AV_SAMPLE_FMT_S16)->Apply(Counted);
BENCHMARK_CAPTURE(BM_Native, S32, AV_SAMPLE_FMT_S32)->Apply(Counted);
BENCHMARK_CAPTURE(BM_Native, S16P, AV_SAMPLE_FMT_S16P)->Apply(Counted);
BENCHMARK_CAPTURE(BM_Native, S32P, AV_SAMPLE_FMT_S32P)->Apply(Counted);

// The resampler at one rate with the device's channels: the stream's usual
// layout of `in` channels onto a device of `out` channels in the given order
// (ALSA position names), mixed through the gains the device set-up makes; no
// gains when they are one-to-one. S16 interleaved, as most streams come.
void BM_Remix(benchmark::State &state, unsigned in, const char *device_map)
{
  // The input order comes from the channel count, the output order and count from the device map.
  std::vector<AVChannel> in_pos = pcmout_default_positions(in), out_pos;
  if (snd_pcm_chmap_t *map = snd_pcm_chmap_parse_string(device_map)) {
    out_pos = pcmout_map_positions(*map);
    // ALSA returns the parsed map in malloc'd memory that the caller must free.
    free(map);
  }
  const unsigned out = static_cast<unsigned>(out_pos.size());
  std::vector<double> gains;
  pcmout_mix_matrix(in_pos, out_pos, &gains);
  bool remix = !pcmout_mix_is_identity(gains, in, out);

  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, static_cast<int>(in));
  // The default layout only conveys the channel count; the device's real order is expressed
  // through the gains.
  av_channel_layout_default(&out_layout, static_cast<int>(out));
  SwrContext *swr = nullptr;
  swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_S16, 48000, &in_layout, AV_SAMPLE_FMT_S16,
                      48000, 0, nullptr);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  av_opt_set_double(swr, "cutoff", 0.985, 0);
  av_opt_set_int(swr, "filter_size", 64, 0);
  // A custom matrix has to be in place before swr_init. The stride is the input count, so with six
  // inputs the gain of input 2 into output 1 is gains[2 + 6 * 1], the ninth entry.
  if (remix)
    swr_set_matrix(swr, gains.data(), static_cast<int>(in));
  swr_init(swr);
  const size_t out_cap = 2 * kPathFrames + 256;
  std::vector<int16_t> input(in * kPathFrames), output(out * out_cap);
  // The cast wraps into a sawtooth over the full 16-bit range: sample 885 is 32751, sample 886 is
  // -32748.
  for (size_t i = 0; i < input.size(); i++)
    input[i] = static_cast<int16_t>(i * 37 + (i >> 7));
  for (auto _ : state) {
    const uint8_t *in_planes[1] = {reinterpret_cast<const uint8_t *>(input.data())};
    uint8_t *out_planes[1] = {reinterpret_cast<uint8_t *>(output.data())};
    swr_set_compensation(swr, 0, kPathFrames);
    swr_convert(swr, out_planes, static_cast<int>(out_cap), in_planes, kPathFrames);
    benchmark::DoNotOptimize(output.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPathFrames);
  // Shows in the results whether the gains were applied, as that depends on the two channel orders
  // and not on the benchmark's name.
  state.SetLabel(remix ? "mixed" : "one-to-one");
  swr_free(&swr);
}
BENCHMARK_CAPTURE(BM_Remix, 51_in_order, 6, "FL,FR,FC,LFE,RL,RR")->Apply(Counted);
// Differs from 51_in_order only in the device's third and fourth channels, FC and LFE, which are
// swapped.
BENCHMARK_CAPTURE(BM_Remix, 51_on_hdmi, 6, "FL,FR,LFE,FC,RL,RR")->Apply(Counted);
BENCHMARK_CAPTURE(BM_Remix, 71_on_classic, 8, "FL,FR,RL,RR,FC,LFE,SL,SR")->Apply(Counted);
BENCHMARK_CAPTURE(BM_Remix, 51_on_stereo, 6, "FL,FR")->Apply(Counted);
BENCHMARK_CAPTURE(BM_Remix, stereo_in_order, 2, "FL,FR")->Apply(Counted);

} // namespace

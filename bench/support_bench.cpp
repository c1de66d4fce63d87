// The host-facing helpers against the least their work could cost: subtitle
// decoding against copying each event into a new string, and against the
// allocations its overlay records force (_Floor); a Strand's thread against a
// bare pthread, aligned allocation against posix_memalign.
// bench/run pairs each benchmark with its baselines (names ending in _Base, _Floor).
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "Strand.h"
#include "Subdecoder.h"
#include "Trackspec.h"
#include "linux/Alignheap.h"

namespace {

// PM_BENCH_ITERATIONS=N runs the subtitle benchmarks exactly N times: bench/run
// counts their instructions under callgrind, which timing on a loaded machine
// cannot match for repeatability.
void Counted(benchmark::internal::Benchmark *b)
{
  if (const char *n = getenv("PM_BENCH_ITERATIONS"))
    b->Iterations(atol(n));
}

std::string ReadCorpus(const char *name)
{
  std::ifstream in(std::string(PM_SUBTITLE_DIR) + "/" + name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::string s = all.str();
  if (s.compare(0, 3, "\xEF\xBB\xBF") == 0)
    s.erase(0, 3);
  return s;
}

std::vector<std::string> Lines(const std::string &file)
{
  std::vector<std::string> lines;
  std::istringstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// SubRip: the lines between a timing line and the next blank line, as a
// demuxer hands one cue over.
void AddSrt(const char *name, std::vector<std::string> &events)
{
  bool in_cue = false;
  std::string cue;
  for (const std::string &line : Lines(ReadCorpus(name))) {
    if (in_cue && line.empty()) {
      events.push_back(cue);
      in_cue = false;
    } else if (in_cue) {
      cue += cue.empty() ? line : "\n" + line;
    } else if (line.find("-->") != std::string::npos) {
      in_cue = true;
      cue.clear();
    }
  }
  if (in_cue)
    events.push_back(cue);
}

// ASS: each Dialogue line without its timings, as a demuxer's packet
// ("ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text").
void AddAss(const char *name, std::vector<std::string> &events)
{
  for (const std::string &line : Lines(ReadCorpus(name))) {
    if (line.compare(0, 10, "Dialogue: ") != 0)
      continue;
    std::string rest = line.substr(10), packet = std::to_string(events.size());
    bool whole = true;
    for (int i = 0; i < 9 && whole; i++) {
      size_t comma = rest.find(',');
      whole = comma != std::string::npos;
      if (whole && i != 1 && i != 2)
        packet += "," + rest.substr(0, comma);
      rest.erase(0, whole ? comma + 1 : 0);
    }
    if (whole)
      events.push_back(packet + "," + rest);
  }
}

const std::vector<std::string> &SrtEvents()
{
  static std::vector<std::string> events = [] {
    std::vector<std::string> e;
    for (const char *f : {"srt-ascii.srt", "srt-gb2312.srt", "subtitlejs-lalaland.srt"})
      AddSrt(f, e);
    return e;
  }();
  return events;
}

const std::vector<std::string> &AssEvents()
{
  static std::vector<std::string> events = [] {
    std::vector<std::string> e;
    for (const char *f : {"libass-sub1.ass", "libass-sub2.ass", "pysubs2-aegisub-images.ass",
                          "pysubs2-ttml-example.ass"})
      AddAss(f, e);
    return e;
  }();
  return events;
}

void Decode(benchmark::State &state, const std::vector<std::string> &events, AVCodecID codec)
{
  if (events.empty()) {
    state.SkipWithError("no events: is the subtitle corpus there?");
    return;
  }
  CTrackspec hints;
  hints.codec = codec;
  CSubdecoder decoder;
  decoder.Open(hints);
  for (auto _ : state)
    for (const std::string &e : events) {
      decoder.Decode(reinterpret_cast<BYTE *>(const_cast<char *>(e.data())), int(e.size()), 0.0,
                     0.0);
      COMXOverlay *overlay = decoder.GetOverlay();
      benchmark::DoNotOptimize(overlay);
      delete overlay;
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(events.size()));
}

void Copy(benchmark::State &state, const std::vector<std::string> &events)
{
  for (auto _ : state)
    for (const std::string &e : events) {
      char *copy = static_cast<char *>(malloc(e.size() + 1));
      memcpy(copy, e.data(), e.size());
      copy[e.size()] = 0;
      benchmark::DoNotOptimize(copy);
      free(copy);
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(events.size()));
}

// What one decoded event is made of: the text of each element, in order.
using Shape = std::vector<std::string>;

// Decodes every event once, untimed, and keeps the shape of its overlay.
std::vector<Shape> Shapes(const std::vector<std::string> &events, AVCodecID codec)
{
  CTrackspec hints;
  hints.codec = codec;
  CSubdecoder decoder;
  decoder.Open(hints);
  std::vector<Shape> shapes;
  for (const std::string &e : events) {
    decoder.Decode(reinterpret_cast<BYTE *>(const_cast<char *>(e.data())), int(e.size()), 0.0, 0.0);
    auto *overlay = static_cast<COMXOverlayText *>(decoder.GetOverlay());
    Shape shape;
    for (auto *el = overlay ? overlay->m_pHead : nullptr; el; el = el->pNext)
      shape.push_back(static_cast<COMXOverlayText::CElementText *>(el)->m_text);
    shapes.push_back(shape);
    delete overlay;
  }
  return shapes;
}

// The floor the overlay records set: per event the overlay, one element per
// span with its own copy of the text, and freeing them; no parsing at all.
void Records(benchmark::State &state, const std::vector<Shape> &shapes)
{
  if (shapes.empty()) {
    state.SkipWithError("no events: is the subtitle corpus there?");
    return;
  }
  for (auto _ : state)
    for (const Shape &shape : shapes) {
      COMXOverlayText *overlay = new COMXOverlayText();
      for (const std::string &text : shape)
        overlay->AddElement(new COMXOverlayText::CElementText(text.data(), int(text.size())));
      benchmark::DoNotOptimize(overlay);
      delete overlay;
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(shapes.size()));
}

void BM_SubRip(benchmark::State &state)
{
  Decode(state, SrtEvents(), AV_CODEC_ID_SUBRIP);
}
void BM_SubRip_Base(benchmark::State &state)
{
  Copy(state, SrtEvents());
}
void BM_Ass(benchmark::State &state)
{
  Decode(state, AssEvents(), AV_CODEC_ID_ASS);
}
void BM_Ass_Base(benchmark::State &state)
{
  Copy(state, AssEvents());
}
void BM_SubRip_Floor(benchmark::State &state)
{
  static const std::vector<Shape> shapes = Shapes(SrtEvents(), AV_CODEC_ID_SUBRIP);
  Records(state, shapes);
}
void BM_Ass_Floor(benchmark::State &state)
{
  static const std::vector<Shape> shapes = Shapes(AssEvents(), AV_CODEC_ID_ASS);
  Records(state, shapes);
}
BENCHMARK(BM_SubRip)->Apply(Counted);
BENCHMARK(BM_SubRip_Base)->Apply(Counted);
BENCHMARK(BM_SubRip_Floor)->Apply(Counted);
BENCHMARK(BM_Ass)->Apply(Counted);
BENCHMARK(BM_Ass_Base)->Apply(Counted);
BENCHMARK(BM_Ass_Floor)->Apply(Counted);

// Destroyed through its own type only, as Strand requires.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Idle : public Strand
{
public:
  void Process() override {}
};
#pragma GCC diagnostic pop

void BM_Strand(benchmark::State &state)
{
  for (auto _ : state) {
    Idle s;
    s.Create();
    s.StopThread();
  }
}

void *Nothing(void *)
{
  return nullptr;
}

void BM_Strand_Base(benchmark::State &state)
{
  for (auto _ : state) {
    pthread_t t;
    pthread_create(&t, nullptr, Nothing, nullptr);
    pthread_join(t, nullptr);
  }
}
BENCHMARK(BM_Strand)->UseRealTime();
BENCHMARK(BM_Strand_Base)->UseRealTime();

void BM_AlignedMalloc(benchmark::State &state)
{
  for (auto _ : state) {
    void *p = _aligned_malloc(4096, 64);
    benchmark::DoNotOptimize(p);
    _aligned_free(p);
  }
}

void BM_AlignedMalloc_Base(benchmark::State &state)
{
  for (auto _ : state) {
    void *p = nullptr;
    if (posix_memalign(&p, 64, 4096) != 0)
      p = nullptr;
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_AlignedMalloc);
BENCHMARK(BM_AlignedMalloc_Base);

} // namespace

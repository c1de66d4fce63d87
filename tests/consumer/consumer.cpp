// The smallest host: it supplies what the modules call back into (CLog, the
// subtitle tag converter, g_Hostboard) and uses each deliverable once. Exits
// non-zero, naming the check, when something is wrong.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Log.h"
#include "OMXSubtitleTagSami.h"
#include "Strand.h"
#include "Subdecoder.h"
#include "linux/Alignheap.h"
#include "linux/Hostboard.h"
#include "linux/Pcmout.h"

// --- What the host provides ---------------------------------------------------

static std::atomic<int> g_log_lines{0};

void CLog::MyLog(std::string, std::string, int, int, const char *format, ...)
{
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  g_log_lines++;
}

// A converter that marks each span it is given, to show the decoder used it.
COMXSubtitleTagSami::~COMXSubtitleTagSami() {}
bool COMXSubtitleTagSami::Init()
{
  return true;
}
bool COMXSubtitleTagSami::ConvertLine(COMXOverlayText *pOverlay, const char *line, int len,
                                      const char *)
{
  std::string text = "<" + std::string(line, static_cast<size_t>(len)) + ">";
  pOverlay->AddElement(new COMXOverlayText::CElementText(text.c_str()));
  return true;
}
bool COMXSubtitleTagSami::CloseTag(COMXOverlayText *)
{
  return false;
}

CHostboard g_Hostboard;

// --- Using the deliverables ---------------------------------------------------

// The package's compile definitions make OMX_TICKS the two-word structure the
// component's clock records are laid out with.
static_assert(sizeof(OMX_TICKS) == 2 * sizeof(OMX_U32) && sizeof(OMX_TICKS{}.nHighPart) > 0,
              "OMX_TICKS is two words");

namespace
{

int g_failures = 0;

void check(bool ok, const char *what)
{
  if (!ok) {
    std::fprintf(stderr, "consumer: %s\n", what);
    g_failures++;
  }
}

class Once : public Strand
{
public:
  std::atomic<bool> ran{false};
  void Process() override
  {
    ran = true;
  }
};

void render_component()
{
  OMX_CALLBACKTYPE callbacks{};
  OMX_HANDLETYPE h = nullptr;
  char name[] = "OMX.alsa.audio_render";
  check(PCMOUT_GetHandle(&h, name, nullptr, &callbacks) == OMX_ErrorNone && h, "GetHandle");
  if (!h)
    return;
  auto *comp = static_cast<OMX_COMPONENTTYPE *>(h);
  OMX_STATETYPE state = OMX_StateInvalid;
  check(comp->GetState(h, &state) == OMX_ErrorNone && state == OMX_StateLoaded, "Loaded");
  check(PCMOUT_FreeHandle(h) == OMX_ErrorNone, "FreeHandle");
}

void subtitle()
{
  CTrackspec hints;
  hints.codec = AV_CODEC_ID_ASS;
  CSubdecoder decoder;
  check(decoder.Open(hints), "Open");
  char event[] = "0,0,Default,,0,0,0,,Hello {\\i1}world";
  int lines = g_log_lines;
  check(decoder.Decode(reinterpret_cast<BYTE *>(event), static_cast<int>(std::strlen(event)), 0,
                       0) == COMXOverlayCodec::OVERLAY_READY,
        "Decode");
  check(g_log_lines > lines, "the skipped tag is logged through the host's CLog");
  auto *overlay = static_cast<COMXOverlayText *>(decoder.GetOverlay());
  std::string text;
  for (auto *e = overlay ? overlay->m_pHead : nullptr; e; e = e->pNext)
    if (e->IsElementType(COMXOverlayText::ELEMENT_TYPE_TEXT))
      text += static_cast<COMXOverlayText::CElementText *>(e)->m_text;
  check(text == "<Hello ><world>", "spans through the host's converter");
  delete overlay;
}

} // namespace

int main()
{
  render_component();
  subtitle();

  check(g_Hostboard.Initialize(), "board Initialize");
  g_Hostboard.Deinitialize();

  Once once;
  check(once.Create(), "Strand Create");
  check(once.StopThread() && once.ran, "Strand ran");

  void *p = _aligned_malloc(100, 64);
  check(p && reinterpret_cast<uintptr_t>(p) % 64 == 0, "aligned block");
  _aligned_free(p);

  if (g_failures == 0)
    std::printf("consumer: all deliverables linked and answered\n");
  return g_failures == 0 ? 0 : 1;
}

/*
 * Replaces the converter's member functions for decoder tests: each appends to the shared g_calls
 * before it answers, so one list shows the call order. Nothing here clears that list or resets
 * g_ready between tests.
 */
#include "SubtitleTagDouble.h"

#include "OMXOverlayText.h"
#include "OMXSubtitleTagSami.h"

namespace tagdouble
{
bool g_ready = false;
std::vector<std::string> g_calls;
} // namespace tagdouble

COMXSubtitleTagSami::~COMXSubtitleTagSami()
{
  tagdouble::g_calls.push_back("Destroy");
}

bool COMXSubtitleTagSami::Init()
{
  tagdouble::g_calls.push_back("Init");
  return tagdouble::g_ready;
}

bool COMXSubtitleTagSami::ConvertLine(COMXOverlayText *pOverlay, const char *line, int len,
                                      const char *lang)
{
  // Recorded without its span, and no element is added.
  if (lang) {
    tagdouble::g_calls.push_back("Convert lang!");
    return false;
  }
  std::string span(line, static_cast<size_t>(len)); // exactly len bytes: ASan checks the bound
  tagdouble::g_calls.push_back("Convert " + span);
  pOverlay->AddElement(new COMXOverlayText::CElementText(span.c_str()));
  return true;
}

bool COMXSubtitleTagSami::CloseTag(COMXOverlayText *)
{
  tagdouble::g_calls.push_back("Close");
  return false;
}

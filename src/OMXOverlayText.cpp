#include "OMXOverlayText.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace
{

// Same report as operator new, so that callers see one kind of failure.
char *checked(char *p)
{
  if (!p)
    throw std::bad_alloc();
  return p;
}

} // namespace

COMXOverlayText::CElementText::CElementText(const char *strText, int size)
    : CElement(ELEMENT_TYPE_TEXT), m_text(nullptr)
{
  if (!strText || size < -1)
    size = 0; // nothing usable to copy: an empty text rather than a crash
  if (size == -1) {
    m_text = checked(strdup(strText));
    return;
  }
  m_text = checked(static_cast<char *>(malloc(static_cast<size_t>(size) + 1)));
  if (size > 0)
    memcpy(m_text, strText, static_cast<size_t>(size));
  m_text[size] = '\0';
}

COMXOverlayText::CElementText::~CElementText()
{
  if (m_text)
    free(m_text);
}

COMXOverlayText::COMXOverlayText()
    : COMXOverlay(OMXOVERLAY_TYPE_TEXT), m_pHead(nullptr), m_pEnd(nullptr)
{
}

COMXOverlayText::~COMXOverlayText()
{
  while (m_pHead) {
    CElement *old = m_pHead;
    m_pHead = m_pHead->pNext;
    delete old;
  }
  m_pEnd = nullptr;
}

void COMXOverlayText::AddElement(CElement *pElement)
{
  if (!pElement)
    return;
  pElement->pNext = nullptr; // a stale link would splice foreign elements in
  if (!m_pHead) {
    m_pHead = m_pEnd = pElement;
  } else {
    m_pEnd->pNext = pElement;
    m_pEnd = pElement;
  }
}

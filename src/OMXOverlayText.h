#pragma once
// A text overlay: a singly linked list of elements, kept in the order they
// were added and owned by the overlay.
#include "OMXOverlay.h"

class COMXOverlayText : public COMXOverlay
{
public:
  enum ElementType {
    ELEMENT_TYPE_NONE = -1,
    ELEMENT_TYPE_TEXT = 1,
    ELEMENT_TYPE_PROPERTY = 2,
  };

  class CElement
  {
  public:
    explicit CElement(ElementType type) : pNext(nullptr), m_type(type) {}
    virtual ~CElement() {}

    bool IsElementType(ElementType type) const
    {
      return m_type == type;
    }

    CElement *pNext;    ///< next element of the overlay, null for the last
    ElementType m_type; ///< kind of element, fixed at construction
  };

  class CElementText : public CElement
  {
  public:
    /// size -1: strText is NUL-terminated. Otherwise exactly size bytes are
    /// copied and strText need not be terminated.
    CElementText(const char *strText, int size = -1);
    ~CElementText() override;
    // The text is owned: a copy would free it twice.
    CElementText(const CElementText &) = delete;
    CElementText &operator=(const CElementText &) = delete;

    char *m_text; ///< NUL-terminated, malloc'd, owned
  };

  COMXOverlayText();
  ~COMXOverlayText() override;
  // Elements belong to one overlay only.
  COMXOverlayText(const COMXOverlayText &) = delete;
  COMXOverlayText &operator=(const COMXOverlayText &) = delete;

  /// Appends pElement and takes ownership of it. A null element is ignored.
  void AddElement(CElement *pElement);

  CElement *m_pHead; ///< first element, null while empty
  CElement *m_pEnd;  ///< last element, null while empty
};

#pragma once
// Base of the bindings of loadable libraries. A binding whose library is linked
// into the program overrides Load, Unload and ResolveExports and loads nothing.

class DllDynamic
{
public:
  DllDynamic() = default;
  virtual ~DllDynamic() = default;
  DllDynamic(const DllDynamic &) = delete;
  DllDynamic &operator=(const DllDynamic &) = delete;

  /// No library file is named here, so there is nothing to load.
  virtual bool Load()
  {
    return false;
  }
  virtual void Unload() {}
  virtual bool IsLoaded()
  {
    return m_dll != nullptr;
  }
  virtual bool ResolveExports()
  {
    return false;
  }

protected:
  virtual bool LoadSymbols()
  {
    return false;
  }

  void *m_dll = nullptr; ///< handle of the loaded library; null while none is loaded
};

#include "linux/Hostboard.h"

#include "DllBCM.h"

CHostboard::CHostboard() : m_DllBcmHost(new DllBcmHost()), m_initialized(false) {}

CHostboard::~CHostboard()
{
  Deinitialize();
  delete m_DllBcmHost;
}

bool CHostboard::Initialize()
{
  m_initialized = m_DllBcmHost->Load();
  if (!m_initialized)
    return false;
  m_DllBcmHost->bcm_host_init();
  return true;
}

void CHostboard::Deinitialize()
{
  // Deinit whatever state the library is in; the binding is unloaded only
  // after a successful Load.
  m_DllBcmHost->bcm_host_deinit();
  if (m_initialized)
    m_DllBcmHost->Unload();
  m_initialized = false;
}

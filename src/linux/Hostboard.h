#pragma once
// The board platform object: owns the GPU host library binding and brings the
// library up and down around the player's run.

class DllBcmHost;

class CHostboard
{
public:
  CHostboard();
  /// Runs Deinitialize, so the library's deinit is called once more here.
  ~CHostboard();
  CHostboard(const CHostboard &) = delete;
  CHostboard &operator=(const CHostboard &) = delete;

  /// Loads the binding and initialises the library; false if Load failed.
  bool Initialize();
  /// Deinitialises the library (always) and unloads the binding if loaded.
  void Deinitialize();

private:
  DllBcmHost *m_DllBcmHost; ///< the binding; created here, owned, never replaced
  bool m_initialized;       ///< Load succeeded and Deinitialize has not run since
};

/// The program's one board object, defined by the host player.
extern CHostboard g_Hostboard;

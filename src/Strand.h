#pragma once
// Base of objects that do their work in a POSIX thread of their own. A derived
// class supplies Process, which polls m_bStop and returns soon after it is set.
#include <atomic>
#include <pthread.h>
#include <sched.h>

// Derived objects are destroyed through their own type, never through a
// Strand pointer, so the destructor stays non-virtual.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

class Strand
{
public:
  Strand();
  ~Strand();
  Strand(const Strand &) = delete;
  Strand &operator=(const Strand &) = delete;

  /// Starts a thread running Process. False if one is already running (it is
  /// left alone) or the thread could not be created.
  bool Create();
  virtual void Process() = 0;
  /// True from a successful Create until StopThread, also after Process returned.
  bool Running();
  /// The running thread's handle; 0 when none.
  pthread_t ThreadHandle();
  /// Sets m_bStop and waits (without a time limit) for the thread to end.
  bool StopThread();
  /// Take and release m_lock; they do nothing while no thread is running, so
  /// a Lock taken while running must be undone before StopThread.
  void Lock();
  void UnLock();

protected:
  pthread_attr_t m_tattr;           ///< attributes for pthread_create: joinable, defaults otherwise
  struct sched_param m_sched_param; ///< for derived classes; not set or read here
  pthread_mutex_t m_lock;           ///< shared by the derived class and its users; not recursive
  pthread_t m_thread;               ///< handle of the thread; 0 when none was started
  std::atomic<bool> m_running;      ///< a thread was created and not yet joined
  std::atomic<bool> m_bStop;        ///< stop request; written by the owner, polled by Process

private:
  static void *Run(void *arg);
};

#pragma GCC diagnostic pop

// The flags take a byte each, as a bool does. Only loads and stores are used on
// them, which compile inline (no atomic library calls) on every target.
static_assert(sizeof(std::atomic<bool>) == sizeof(bool), "flag size");

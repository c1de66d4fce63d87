#include "Strand.h"

#include "Log.h"

// The handle is printed with %d, so it is narrowed to int the same way in the
// "started" and "Exited" lines and the two agree.
static int handle_id(pthread_t t)
{
  return static_cast<int>(t);
}

Strand::Strand()
{
  pthread_mutex_init(&m_lock, nullptr);
  pthread_attr_init(&m_tattr);
  pthread_attr_setdetachstate(&m_tattr, PTHREAD_CREATE_JOINABLE);
  m_thread = 0;
  m_bStop = false;
  m_running = false;
}

Strand::~Strand()
{
  pthread_mutex_destroy(&m_lock);
  pthread_attr_destroy(&m_tattr);
}

bool Strand::Create()
{
  if (m_running) {
    CLog::MyLog("Strand", "Create", __LINE__, 4, "%s::%s - Thread already running\n", "Strand",
                "Create");
    return false;
  }
  // Both flags are set before the thread exists, so Process sees them.
  m_bStop = false;
  m_running = true;
  int err = pthread_create(&m_thread, &m_tattr, Run, this);
  if (err != 0) {
    // No thread exists: leave nothing for StopThread to join.
    m_running = false;
    m_thread = 0;
    CLog::MyLog("Strand", "Create", __LINE__, 4, "%s::%s - Thread creation failed (error %d)\n",
                "Strand", "Create", err);
    return false;
  }
  CLog::MyLog("Strand", "Create", __LINE__, 0, "%s::%s - Thread with id %d started\n", "Strand",
              "Create", handle_id(m_thread));
  return true;
}

void *Strand::Run(void *arg)
{
  Strand *self = static_cast<Strand *>(arg);
  self->Process();
  CLog::MyLog("Strand", "Run", __LINE__, 0, "%s::%s - Exited thread with  id %d\n", "Strand", "Run",
              handle_id(self->ThreadHandle()));
  pthread_exit(nullptr);
}

bool Strand::Running()
{
  return m_running;
}

pthread_t Strand::ThreadHandle()
{
  return m_thread;
}

bool Strand::StopThread()
{
  if (!m_running) {
    CLog::MyLog("Strand", "StopThread", __LINE__, 0, "%s::%s - No thread running\n", "Strand",
                "StopThread");
    return false;
  }
  m_bStop = true;
  pthread_join(m_thread, nullptr);
  m_running = false;
  m_thread = 0;
  CLog::MyLog("Strand", "StopThread", __LINE__, 0, "%s::%s - Thread stopped\n", "Strand",
              "StopThread");
  return true;
}

void Strand::Lock()
{
  if (!m_running) {
    CLog::MyLog("Strand", "Lock", __LINE__, 0, "%s::%s - No thread running\n", "Strand", "Lock");
    return;
  }
  pthread_mutex_lock(&m_lock);
}

void Strand::UnLock()
{
  if (!m_running) {
    CLog::MyLog("Strand", "UnLock", __LINE__, 0, "%s::%s - No thread running\n", "Strand",
                "UnLock");
    return;
  }
  pthread_mutex_unlock(&m_lock);
}

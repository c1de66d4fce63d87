// How long the render component takes to answer commands, against two bare
// threads that wake each other, and the heap one component takes.
//
//   il_latency [ROUNDS]
//
// Prints key=value pairs, times in microseconds, each time measured from the
// client's call until the client thread is woken by the answer:
//   flush_med_us flush_p99_us  SendCommand(Flush) of an empty port in Idle,
//                              answered by OMX_EventCmdComplete
//   pingpong_med_us pingpong_p99_us  one thread waking another through a
//                              condition variable, which wakes it back
//   stop_med_us stop_p99_us    Executing -> Idle while the worker waits for work
//   heap_bytes                 heap taken by PCMOUT_GetHandle (no buffers)
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/Pcmout.h"

namespace {

int64_t NowNs()
{
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Answer
{
  std::mutex lock;
  std::condition_variable cond;
  int completions = 0;
  bool error = false;
};

OMX_ERRORTYPE OnEvent(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE e, OMX_U32, OMX_U32, OMX_PTR)
{
  auto *a = static_cast<Answer *>(app);
  {
    std::lock_guard<std::mutex> g(a->lock);
    if (e == OMX_EventCmdComplete)
      a->completions++;
    else if (e == OMX_EventError)
      a->error = true;
  }
  a->cond.notify_one();
  return OMX_ErrorNone;
}

OMX_ERRORTYPE OnEmptyDone(OMX_HANDLETYPE, OMX_PTR, OMX_BUFFERHEADERTYPE *)
{
  return OMX_ErrorNone;
}

[[noreturn]] void Die(const char *what)
{
  fprintf(stderr, "il_latency: %s\n", what);
  exit(1);
}

// Sends one command and returns the nanoseconds until its completion woke us.
int64_t Command(OMX_COMPONENTTYPE *c, Answer &a, OMX_COMMANDTYPE cmd, OMX_U32 param)
{
  std::unique_lock<std::mutex> g(a.lock);
  int seen = a.completions;
  g.unlock();
  int64_t t0 = NowNs();
  if (c->SendCommand(c, cmd, param, nullptr) != OMX_ErrorNone)
    Die("SendCommand refused");
  g.lock();
  if (!a.cond.wait_for(g, std::chrono::seconds(10), [&] { return a.completions > seen || a.error; }) ||
      a.error)
    Die("no completion");
  return NowNs() - t0;
}

void Percentiles(std::vector<int64_t> v, double *med, double *p99)
{
  std::sort(v.begin(), v.end());
  *med = double(v[v.size() / 2]) / 1000.0;
  *p99 = double(v[std::min(v.size() - 1, v.size() * 99 / 100)]) / 1000.0;
}

// Two threads, one condition variable each way: the least a hand-over
// between a client and a component thread can cost.
std::vector<int64_t> PingPong(int rounds)
{
  std::mutex lock;
  std::condition_variable to_peer, to_client;
  int sent = 0, answered = 0; // guarded by lock
  std::thread peer([&] {
    std::unique_lock<std::mutex> g(lock);
    for (int i = 1; i <= rounds; i++) {
      to_peer.wait(g, [&] { return sent >= i; });
      answered = i;
      to_client.notify_one();
    }
  });
  std::vector<int64_t> times;
  for (int i = 1; i <= rounds; i++) {
    int64_t t0 = NowNs();
    {
      std::lock_guard<std::mutex> g(lock);
      sent = i;
    }
    to_peer.notify_one();
    std::unique_lock<std::mutex> g(lock);
    to_client.wait(g, [&] { return answered >= i; });
    times.push_back(NowNs() - t0);
  }
  peer.join();
  return times;
}

} // namespace

int main(int argc, char **argv)
{
  int rounds = argc > 1 ? atoi(argv[1]) : 2000;
  if (rounds < 10)
    rounds = 10;

  // The heap one component takes, before any buffer.
  struct mallinfo2 before = mallinfo2();
  Answer a;
  OMX_CALLBACKTYPE cb{OnEvent, OnEmptyDone, nullptr};
  OMX_HANDLETYPE h = nullptr;
  if (PCMOUT_GetHandle(&h, const_cast<OMX_STRING>("OMX.alsa.audio_render"), &a, &cb) !=
      OMX_ErrorNone)
    Die("cannot create the component");
  struct mallinfo2 after = mallinfo2();
  long heap = long(after.uordblks) - long(before.uordblks) + long(after.hblkhd) -
              long(before.hblkhd);

  auto *c = static_cast<OMX_COMPONENTTYPE *>(h);
  OMX_AUDIO_PARAM_PCMMODETYPE pcm;
  memset(&pcm, 0, sizeof pcm);
  omx_init(pcm);
  pcm.nChannels = 2;
  pcm.eNumData = OMX_NumericalDataSigned;
  pcm.eEndian = OMX_EndianLittle;
  pcm.bInterleaved = OMX_TRUE;
  pcm.nBitPerSample = 16;
  pcm.nSamplingRate = 48000;
  pcm.ePCMMode = OMX_AUDIO_PCMModeLinear;
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  strcpy(reinterpret_cast<char *>(dest.sName), "null");
  if (c->SetParameter(h, OMX_IndexParamAudioPcm, &pcm) != OMX_ErrorNone ||
      c->SetConfig(h, OMX_IndexConfigBrcmAudioDestination, &dest) != OMX_ErrorNone)
    Die("cannot configure the component");

  // Idle: both ports get their buffers from us (no clock is tunnelled).
  {
    std::unique_lock<std::mutex> g(a.lock);
    int seen = a.completions;
    g.unlock();
    c->SendCommand(h, OMX_CommandStateSet, OMX_StateIdle, nullptr);
    std::vector<OMX_BUFFERHEADERTYPE *> bufs;
    for (OMX_U32 port = 0; port < 2; port++)
      for (int n = 0; n < (port == 0 ? 4 : 1);) {
        OMX_BUFFERHEADERTYPE *b = nullptr;
        OMX_U32 size = port == 0 ? 8192 : sizeof(OMX_TIME_MEDIATIMETYPE);
        if (c->AllocateBuffer(h, &b, port, nullptr, size) == OMX_ErrorNone)
          n++;
        else
          usleep(500);
      }
    g.lock();
    if (!a.cond.wait_for(g, std::chrono::seconds(10), [&] { return a.completions > seen; }))
      Die("no Idle");
  }

  // Short blocks of each in turn, so that both see the same load.
  std::vector<int64_t> flush, pingpong, stop;
  const int block = 10;
  for (int done = 0; done < rounds; done += block) {
    for (int i = 0; i < block; i++)
      flush.push_back(Command(c, a, OMX_CommandFlush, 0));
    std::vector<int64_t> p = PingPong(block);
    pingpong.insert(pingpong.end(), p.begin(), p.end());
  }
  // The worker starts with Executing and opens the device; 50 ms later it is
  // in its 10 ms wait, which a random part of the pause spreads the stop
  // request over.
  unsigned seed = 1;
  for (int i = 0; i < std::max(20, rounds / 10); i++) {
    Command(c, a, OMX_CommandStateSet, OMX_StateExecuting);
    seed = seed * 1103515245u + 12345u;
    usleep(50000 + (seed >> 16) % 10000);
    stop.push_back(Command(c, a, OMX_CommandStateSet, OMX_StateIdle));
  }

  double fm, fp, pm, pp, sm, sp;
  Percentiles(flush, &fm, &fp);
  Percentiles(pingpong, &pm, &pp);
  Percentiles(stop, &sm, &sp);
  printf("flush_med_us=%.2f flush_p99_us=%.2f pingpong_med_us=%.2f pingpong_p99_us=%.2f "
         "stop_med_us=%.2f stop_p99_us=%.2f heap_bytes=%ld\n",
         fm, fp, pm, pp, sm, sp, heap);
  // Teardown from Idle: FreeHandle stops the component whatever its state.
  PCMOUT_FreeHandle(h);
  return 0;
}

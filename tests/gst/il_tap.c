/* A tap between an IL client and our IL core, for tests: an IL core of its
 * own that loads the real one (PMIL_TAP_CORE), hands out its components, and
 * records in PMIL_TAP_OUT what the client gives the audio port: each buffer's
 * data ('D', length, bytes) and each command that drops what the component
 * holds ('F': a flush of the audio port or of all ports, a state change away
 * from Executing or Pause). So a test compares what was heard with what the
 * client really sent, not with what entered the client. */
#ifndef OMX_SKIP64BIT
#define OMX_SKIP64BIT
#endif
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static void *core;
static FILE *out;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* The component's own entries, replaced in its table by ours. One component
 * is tapped at a time, as the tests use them. */
static OMX_ERRORTYPE (*real_etb)(OMX_HANDLETYPE, OMX_BUFFERHEADERTYPE *);
static OMX_ERRORTYPE (*real_send)(OMX_HANDLETYPE, OMX_COMMANDTYPE, OMX_U32, OMX_PTR);

static void *sym(const char *name)
{
  if (!core) {
    core = dlopen(getenv("PMIL_TAP_CORE"), RTLD_NOW | RTLD_LOCAL);
    if (!core) {
      fprintf(stderr, "il_tap: %s\n", dlerror());
      abort();
    }
  }
  return dlsym(core, name);
}

static void record(char what, const void *data, uint32_t len)
{
  pthread_mutex_lock(&lock);
  if (!out)
    out = fopen(getenv("PMIL_TAP_OUT"), "ab");
  fputc(what, out);
  fwrite(&len, sizeof len, 1, out);
  if (len)
    fwrite(data, 1, len, out);
  fflush(out);
  pthread_mutex_unlock(&lock);
}

static OMX_ERRORTYPE tap_etb(OMX_HANDLETYPE h, OMX_BUFFERHEADERTYPE *b)
{
  /* Recorded before the call: the component may give it back at once. */
  if (b && b->nInputPortIndex == 0)
    record('D', b->pBuffer + b->nOffset, b->nFilledLen);
  return real_etb(h, b);
}

static OMX_ERRORTYPE tap_send(OMX_HANDLETYPE h, OMX_COMMANDTYPE c, OMX_U32 p, OMX_PTR d)
{
  if ((c == OMX_CommandFlush && (p == 0 || p == OMX_ALL)) ||
      (c == OMX_CommandStateSet && (p == OMX_StateIdle || p == OMX_StateLoaded)))
    record('F', NULL, 0);
  return real_send(h, c, p, d);
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Init(void)
{
  return ((OMX_ERRORTYPE(*)(void))sym("OMX_Init"))();
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Deinit(void)
{
  return ((OMX_ERRORTYPE(*)(void))sym("OMX_Deinit"))();
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_ComponentNameEnum(OMX_STRING n, OMX_U32 l, OMX_U32 i)
{
  return ((OMX_ERRORTYPE(*)(OMX_STRING, OMX_U32, OMX_U32))sym("OMX_ComponentNameEnum"))(n, l, i);
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_GetHandle(OMX_HANDLETYPE *h, OMX_STRING n, OMX_PTR a,
                                                 OMX_CALLBACKTYPE *cb)
{
  OMX_ERRORTYPE err = ((OMX_ERRORTYPE(*)(OMX_HANDLETYPE *, OMX_STRING, OMX_PTR,
                                          OMX_CALLBACKTYPE *))sym("OMX_GetHandle"))(h, n, a, cb);
  if (err == OMX_ErrorNone) {
    OMX_COMPONENTTYPE *c = (OMX_COMPONENTTYPE *)*h;
    real_etb = c->EmptyThisBuffer;
    real_send = c->SendCommand;
    c->EmptyThisBuffer = tap_etb;
    c->SendCommand = tap_send;
  }
  return err;
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_FreeHandle(OMX_HANDLETYPE h)
{
  return ((OMX_ERRORTYPE(*)(OMX_HANDLETYPE))sym("OMX_FreeHandle"))(h);
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_SetupTunnel(OMX_HANDLETYPE o, OMX_U32 po, OMX_HANDLETYPE i,
                                                   OMX_U32 pi)
{
  return ((OMX_ERRORTYPE(*)(OMX_HANDLETYPE, OMX_U32, OMX_HANDLETYPE, OMX_U32))sym(
      "OMX_SetupTunnel"))(o, po, i, pi);
}

// The OpenMAX IL 1.1.2 core of libpmomxil: a table of the components it
// offers, and the handles it gave out, so that OMX_FreeHandle frees each with
// what made it and refuses a handle it never gave.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "HostLog.h"
#include "clock/HostClock.h"
#include "linux/omxil/pmil_render.h"

namespace {

// One row ties a component's name and role to the pair of functions that make and free it.
// OMX_GetHandle stores the row with the handle, so the matching free is found later without asking
// the component.
struct pmil_component
{
  const char *name;
  const char *role;
  OMX_ERRORTYPE (*create)(OMX_HANDLETYPE *, OMX_PTR, OMX_CALLBACKTYPE *);
  OMX_ERRORTYPE (*free)(OMX_HANDLETYPE);
};

// HostClock_Create takes the callbacks before the application data, the reverse of the table's
// signature; this adapter swaps them.
OMX_ERRORTYPE pmil_clock_create(OMX_HANDLETYPE *h, OMX_PTR app, OMX_CALLBACKTYPE *cb)
{
  return HostClock_Create(h, cb, app);
}

// The last step goes through the handle's own entry table: pmil_render_create sets ComponentDeInit
// to pmil_deinit, which deletes the record holding the handle.
OMX_ERRORTYPE pmil_render_free(OMX_HANDLETYPE h)
{
  auto *omx = static_cast<OMX_COMPONENTTYPE *>(h);
  return omx->ComponentDeInit(h);
}

// The row order is visible to clients: OMX_ComponentNameEnum gives the renderer for index 0, the
// clock for 1, and OMX_ErrorNoMore from 2 on.
const pmil_component kComponents[] = {
    {PCMOUT_COMPONENT_NAME, PMIL_RENDER_ROLE, pmil_render_create, pmil_render_free},
    {HOSTCLOCK_NAME, HOSTCLOCK_ROLE, pmil_clock_create, HostClock_Free},
};
constexpr OMX_U32 kNumComponents = sizeof kComponents / sizeof kComponents[0];

// Guards g_inits and g_handles only. It is not held while a row's create or free runs, so
// component code may take its time or call back into the core.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
unsigned g_inits;                                         ///< OMX_Init calls not yet undone
std::map<OMX_HANDLETYPE, const pmil_component *> g_handles; ///< handles given out

const pmil_component *pmil_find(const char *name)
{
  for (const pmil_component &c : kComponents)
    if (strncmp(name, c.name, OMX_MAX_STRINGNAME_SIZE) == 0)
      return &c;
  return nullptr;
}

bool pmil_ready()
{
  pthread_mutex_lock(&g_lock);
  bool ready = g_inits > 0;
  pthread_mutex_unlock(&g_lock);
  return ready;
}

// room must be at least 1, or room - 1 wraps. strncpy leaves a long name unterminated, hence the
// last write: with room 4, "abcdef" becomes "abc" and a terminator.
void pmil_copy_name(OMX_STRING to, const char *from, size_t room)
{
  strncpy(to, from, room - 1);
  to[room - 1] = '\0';
}

} // namespace

extern "C" {

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Init(void)
{
  pthread_mutex_lock(&g_lock);
  // A client such as a media pipeline shows our stderr to its user: only
  // what is above notices, unless PM_LOG_LEVEL asks for more.
  if (g_inits++ == 0 && !getenv("PM_LOG_LEVEL"))
    hostlog::set_threshold(3);
  pthread_mutex_unlock(&g_lock);
  return OMX_ErrorNone;
}

// Each call undoes one OMX_Init, so after two of them the first Deinit leaves the core ready. At
// zero the count stays put instead of wrapping. Handles are not freed here, and OMX_FreeHandle
// does not look at the count.
OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_Deinit(void)
{
  pthread_mutex_lock(&g_lock);
  OMX_ERRORTYPE err = g_inits > 0 ? OMX_ErrorNone : OMX_ErrorNotReady;
  if (g_inits > 0)
    g_inits--;
  pthread_mutex_unlock(&g_lock);
  return err;
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_ComponentNameEnum(OMX_STRING cComponentName,
                                                         OMX_U32 nNameLength, OMX_U32 nIndex)
{
  if (!cComponentName || nNameLength == 0)
    return OMX_ErrorBadParameter;
  if (!pmil_ready())
    return OMX_ErrorNotReady;
  if (nIndex >= kNumComponents)
    return OMX_ErrorNoMore;
  pmil_copy_name(cComponentName, kComponents[nIndex].name,
                 std::min<size_t>(nNameLength, OMX_MAX_STRINGNAME_SIZE));
  return OMX_ErrorNone;
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_GetHandle(OMX_HANDLETYPE *pHandle,
                                                 OMX_STRING cComponentName, OMX_PTR pAppData,
                                                 OMX_CALLBACKTYPE *pCallBacks)
{
  if (!pHandle || !cComponentName || !pCallBacks)
    return OMX_ErrorBadParameter;
  if (!pmil_ready())
    return OMX_ErrorNotReady;
  const pmil_component *c = pmil_find(cComponentName);
  if (!c)
    return OMX_ErrorComponentNotFound;
  OMX_HANDLETYPE h = nullptr;
  OMX_ERRORTYPE err = c->create(&h, pAppData, pCallBacks);
  if (err != OMX_ErrorNone)
    return err;
  // Recorded before the client gets the handle, so that an OMX_FreeHandle straight afterwards
  // finds it. A failed create returns earlier, leaving both the map and *pHandle untouched.
  pthread_mutex_lock(&g_lock);
  g_handles[h] = c;
  pthread_mutex_unlock(&g_lock);
  *pHandle = h;
  return OMX_ErrorNone;
}

OMX_API OMX_ERRORTYPE OMX_APIENTRY OMX_FreeHandle(OMX_HANDLETYPE hComponent)
{
  // Lookup and erase share one lock, so of two threads freeing the same handle one gets the row
  // and the other OMX_ErrorInvalidComponent. The entry must go before the component does: once its
  // memory is released, a new component may get the same address, and a late erase would drop that
  // one's entry.
  pthread_mutex_lock(&g_lock);
  auto it = g_handles.find(hComponent);
  const pmil_component *c = it == g_handles.end() ? nullptr : it->second;
  if (c)
    g_handles.erase(it);
  pthread_mutex_unlock(&g_lock);
  if (!c)
    return OMX_ErrorInvalidComponent;
  return c->free(hComponent);
}

OMX_API OMX_ERRORTYPE OMX_GetContentPipe(OMX_HANDLETYPE *, OMX_STRING)
{
  return OMX_ErrorNotImplemented; // no content pipes: components take buffers
}

// Clients may call twice: with null compNames to learn the count, then with an array of that size.
// A role nobody has is no error; it gives a count of 0.
OMX_API OMX_ERRORTYPE OMX_GetComponentsOfRole(OMX_STRING role, OMX_U32 *pNumComps,
                                              OMX_U8 **compNames)
{
  if (!role || !pNumComps)
    return OMX_ErrorBadParameter;
  OMX_U32 found = 0;
  for (const pmil_component &c : kComponents) {
    if (strncmp(role, c.role, OMX_MAX_STRINGNAME_SIZE) != 0)
      continue;
    // With names to fill, no more than the client has room for.
    if (compNames && found < *pNumComps && compNames[found])
      pmil_copy_name(reinterpret_cast<OMX_STRING>(compNames[found]), c.name,
                     OMX_MAX_STRINGNAME_SIZE);
    else if (compNames && found >= *pNumComps)
      break;
    // A match whose name slot is null is still counted, only not copied.
    found++;
  }
  *pNumComps = found;
  return OMX_ErrorNone;
}

// Null roles asks for the count and gets 1. With an array, a capacity of 5 comes back as 1, while
// a capacity of 0 stays 0 and nothing is written.
OMX_API OMX_ERRORTYPE OMX_GetRolesOfComponent(OMX_STRING compName, OMX_U32 *pNumRoles,
                                              OMX_U8 **roles)
{
  if (!compName || !pNumRoles)
    return OMX_ErrorBadParameter;
  const pmil_component *c = pmil_find(compName);
  if (!c)
    return OMX_ErrorInvalidComponentName;
  // One role each.
  if (roles && *pNumRoles >= 1 && roles[0])
    pmil_copy_name(reinterpret_cast<OMX_STRING>(roles[0]), c->role, OMX_MAX_STRINGNAME_SIZE);
  if (!roles || *pNumRoles >= 1)
    *pNumRoles = 1;
  return OMX_ErrorNone;
}

} // extern "C"

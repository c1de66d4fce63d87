// Set-up, the read-only entry points, SetCallbacks and the log line forms.
#include <cstring>

#include <gtest/gtest.h>

#include "GomxHarness.h"

using namespace gomxtest;

namespace
{

// Out of line: inlined into a test body at -O3, GCC 12 takes the config's
// default port list for possibly uninitialised (a false -Wmaybe-uninitialized).
[[gnu::noinline]] CompConfig audio_other()
{
  // Only the domains are changed. Writing ports[1] relies on the default port list holding at
  // least two entries.
  CompConfig config;
  config.ports[0].domain = OMX_PortDomainAudio;
  config.ports[1].domain = OMX_PortDomainOther;
  return config;
}

TEST(GomxCore, InitFillsHeaderAndFrameworkEntriesAndLeavesTheRestToTheComponent)
{
  // The capture is created before the component, so it also sees what set-up logs, and it is still
  // there for the lines logged while the component is torn down.
  hostlog::Capture cap;
  Comp c;
  OMX_COMPONENTTYPE *h = c.h();
  EXPECT_EQ(static_cast<void *>(h), static_cast<void *>(c.g()))
      << "handle and record share one address";
  EXPECT_EQ(h->nSize, sizeof(OMX_COMPONENTTYPE));
  // With 4-byte pointers the structure is nSize, nVersion, two data pointers and eighteen function
  // pointers, 22 words or 88 bytes. Wider pointers give another total, hence the condition.
  if (sizeof(void *) == 4) {
    EXPECT_EQ(h->nSize, 88u);
  }
  EXPECT_EQ(omx_version_word(h->nVersion), GOMX_VERSION_WORD);
  EXPECT_EQ(h->pApplicationPrivate, &c.client());
  EXPECT_EQ(h->pComponentPrivate, nullptr);

  EXPECT_EQ(h->GetComponentVersion, &gomx_get_component_version);
  EXPECT_EQ(h->SendCommand, &gomx_send_command);
  EXPECT_EQ(h->GetParameter, &gomx_get_parameter);
  EXPECT_EQ(h->GetState, &gomx_get_state);
  EXPECT_EQ(h->ComponentTunnelRequest, &gomx_component_tunnel_request);
  EXPECT_EQ(h->UseBuffer, &gomx_use_buffer);
  EXPECT_EQ(h->AllocateBuffer, &gomx_allocate_buffer);
  EXPECT_EQ(h->FreeBuffer, &gomx_free_buffer);
  EXPECT_EQ(h->EmptyThisBuffer, &gomx_empty_this_buffer);
  EXPECT_EQ(h->FillThisBuffer, &gomx_fill_this_buffer);
  EXPECT_EQ(h->SetCallbacks, &gomx_set_callbacks);
  EXPECT_EQ(h->UseEGLImage, &gomx_use_egl_image);
  EXPECT_EQ(h->ComponentRoleEnum, &gomx_component_role_enum);
  // These five entries are left null, so a component that offers them has to install its own after
  // set-up. Until then a client calling one would jump through a null pointer.
  EXPECT_EQ(h->SetParameter, nullptr);
  EXPECT_EQ(h->GetConfig, nullptr);
  EXPECT_EQ(h->SetConfig, nullptr);
  EXPECT_EQ(h->GetExtensionIndex, nullptr);
  EXPECT_EQ(h->ComponentDeInit, nullptr);

  EXPECT_EQ(c.state(), OMX_StateLoaded);
  // OMX_StateInvalid is the enum's 0, so a wanted state that was just zeroed reads as Invalid
  // while the current state is already Loaded.
  EXPECT_EQ(gomx_wanted_state(c.g()), OMX_StateInvalid) << "0 until the first transition";
  EXPECT_EQ(c.g()->name, kName) << "the pointer is kept, not a copy";
  // The worker logs this line on its own account and may not have run yet when set-up returns, so
  // the test polls for it instead of checking once.
  EXPECT_TRUE(wait_until([&] { return cap.count("gomx_worker: start") == 1; }));

  // Ending the component by hand puts its last lines in the capture while the test can still
  // compare them. From here on h serves as an address to format and is not dereferenced.
  c.fini();
  EXPECT_EQ(lines_of(cap, "gomx_fini"),
            std::vector<std::string>{strprintf("[%p] gomx_fini: destroying\n", (void *)h)});
  EXPECT_EQ(cap.matching("gomx_fini: destroying")[0].level, 2);
  EXPECT_EQ(cap.matching("gomx_fini: destroying")[0].file, "linux/Pcmout");
  // There is no wait before this comparison: the stop line has to be logged by the time fini()
  // returns. A fini() that came back with the worker still running could fail here.
  EXPECT_EQ(lines_of(cap, "gomx_worker"),
            (std::vector<std::string>{strprintf("[%p] gomx_worker: start\n", (void *)h),
                                      strprintf("[%p] gomx_worker: stop\n", (void *)h)}));
}

TEST(GomxCore, GetComponentVersionReportsNameVersionsAndHandleInEveryState)
{
  hostlog::Capture cap;
  Comp c;
  // The valid pass has to come first: both passes use the same component, and OpenMAX IL has no
  // transition out of Invalid.
  for (bool invalid : {false, true}) {
    if (invalid) {
      ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
    }
    char name[128];
    // The filler holds no terminator, so the string comparison below succeeds only if the call
    // writes the name together with its closing zero.
    memset(name, 'x', sizeof name);
    OMX_VERSIONTYPE comp_version, spec_version;
    comp_version.nVersion = 0xFFFFFFFF;
    spec_version.nVersion = 0xFFFFFFFF;
    OMX_UUIDTYPE uuid;
    memset(uuid, 0xEE, sizeof uuid);
    ASSERT_EQ(c.h()->GetComponentVersion(c.h(), name, &comp_version, &spec_version, &uuid),
              OMX_ErrorNone);
    EXPECT_STREQ(name, kName);
    EXPECT_EQ(omx_version_word(comp_version), GOMX_VERSION_WORD);
    EXPECT_EQ(omx_version_word(spec_version), GOMX_VERSION_WORD);
    // The handle is stored in the first bytes of the UUID. It is copied out with memcpy because
    // the UUID is a plain byte array with no alignment promise for a pointer. With 8-byte
    // pointers, bytes 0 to 7 hold the handle and the bytes from 8 on must still be 0xEE.
    OMX_HANDLETYPE in_uuid;
    memcpy(&in_uuid, uuid, sizeof in_uuid);
    EXPECT_EQ(in_uuid, c.h());
    for (size_t i = sizeof(OMX_HANDLETYPE); i < sizeof uuid; i++)
      ASSERT_EQ(uuid[i], 0xEE) << "UUID byte " << i << " written";
  }
  auto enter = cap.matching("gomx_get_component_version");
  // One line per pass is expected, so the call is logged in Invalid as well. The check is an
  // ASSERT because enter[0] is read next.
  ASSERT_EQ(enter.size(), 2u);
  EXPECT_EQ(enter[0].text, strprintf("[%p] gomx_get_component_version: enter\n", (void *)c.h()));
  EXPECT_EQ(enter[0].level, 0);
}

TEST(GomxCore, DomainInitCountsMatchingPortsAndTheFirstOne)
{
  struct Case {
    std::vector<OMX_PORTDOMAINTYPE> domains;
    OMX_INDEXTYPE index;
    OMX_U32 ports, start;
  };
  const auto A = OMX_PortDomainAudio, O = OMX_PortDomainOther, V = OMX_PortDomainVideo;
  // A start of 0 is ambiguous without the count: {A, O} gives 1 and 0 for audio, where port 0
  // matches, but 0 and 0 for video, where nothing does. For {A, V, V} the video answer is 2 and 1,
  // the first match being port 1.
  const Case cases[] = {
      {{A, O}, OMX_IndexParamAudioInit, 1, 0},    {{A, O}, OMX_IndexParamOtherInit, 1, 1},
      {{A, O}, OMX_IndexParamVideoInit, 0, 0},    {{A, O}, OMX_IndexParamImageInit, 0, 0},
      {{O, A, O}, OMX_IndexParamOtherInit, 2, 0}, // counted even when not contiguous
      {{O, A, O}, OMX_IndexParamAudioInit, 1, 1}, {{A, V, V}, OMX_IndexParamVideoInit, 2, 1},
  };
  for (const Case &k : cases) {
    CompConfig config;
    // assign() replaces the default list, so the number of ports follows the case as well as their
    // domains.
    config.ports.assign(k.domains.size(), PortConfig{});
    for (size_t i = 0; i < k.domains.size(); i++)
      config.ports[i].domain = k.domains[i];
    Comp c(config);
    OMX_PORT_PARAM_TYPE p;
    memset(&p, 0x77, sizeof p);
    omx_init(p);
    ASSERT_EQ(c.h()->GetParameter(c.h(), k.index, &p), OMX_ErrorNone);
    EXPECT_EQ(p.nPorts, k.ports) << "index " << std::hex << k.index;
    EXPECT_EQ(p.nStartPortNumber, k.start) << "index " << std::hex << k.index;
  }

  // The structure is checked as any other.
  Comp c(audio_other());
  OMX_PORT_PARAM_TYPE p{};
  omx_init(p);
  // One byte too few is enough for a refusal. The structure is then initialised afresh, so that
  // the next call fails on its version step and not on this size.
  p.nSize = sizeof p - 1;
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamAudioInit, &p), OMX_ErrorBadParameter);
  omx_init(p);
  p.nVersion.s.nStep = 1;
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamOtherInit, &p), OMX_ErrorVersionMismatch);
}

TEST(GomxCore, PortDefinitionIsCopiedWholeAndChecked)
{
  hostlog::Capture cap;
  // The two ports have different domains, so reading back OMX_PortDomainOther for port 1 also
  // shows that the right port was copied.
  Comp c(audio_other());
  const size_t size = sizeof(OMX_PARAM_PORTDEFINITIONTYPE);

  // A bigger client structure: only the definition's own bytes are written.
  std::vector<unsigned char> big(size + 104, 0xC3);
  auto *def = reinterpret_cast<OMX_PARAM_PORTDEFINITIONTYPE *>(big.data());
  omx_init(*def);
  // The size given is 104 bytes more than the definition and is accepted: the check is for a
  // minimum, not for equality. On return nSize has shrunk to the definition's own size, so a
  // caller that reuses the structure finds a different value there.
  def->nSize = static_cast<OMX_U32>(big.size());
  def->nPortIndex = 1;
  ASSERT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPortDefinition, def), OMX_ErrorNone);
  EXPECT_EQ(memcmp(def, &c.port(1)->def, size), 0);
  EXPECT_EQ(def->nSize, size) << "the port's own nSize is copied too";
  EXPECT_EQ(def->eDomain, OMX_PortDomainOther);
  for (size_t i = size; i < big.size(); i++)
    ASSERT_EQ(big[i], 0xC3) << "byte " << i << " past the definition written";
  EXPECT_EQ(
      lines_of(cap, "gomx_get_parameter"),
      std::vector<std::string>{strprintf("[%p] gomx_get_parameter: called %x, %p\n", (void *)c.h(),
                                         unsigned(OMX_IndexParamPortDefinition), (void *)def)});
  EXPECT_EQ(cap.matching("gomx_get_parameter: called")[0].level, 0);

  struct Case {
    const char *what;
    OMX_U32 size;
    uint8_t step;
    OMX_U32 port;
    OMX_ERRORTYPE expected;
  };
  const Case cases[] = {
      {"one byte short", OMX_U32(size - 1), 0, 0, OMX_ErrorBadParameter},
      {"version 1.1.2.1", OMX_U32(size), 1, 0, OMX_ErrorVersionMismatch},
      {"port index = port count", OMX_U32(size), 0, 2, OMX_ErrorBadPortIndex},
      {"port index all ports", OMX_U32(size), 0, 0xFFFFFFFF, OMX_ErrorBadPortIndex},
  };
  // Each case spoils a single field and leaves the others valid, so the error can be put down to
  // that field. Ports 0 and 1 exist, which makes 2 the first index out of range; 0xFFFFFFFF, which
  // means all ports in a command, is no port here.
  for (const Case &k : cases) {
    OMX_PARAM_PORTDEFINITIONTYPE d;
    memset(&d, 0x3C, sizeof d);
    omx_init(d);
    d.nSize = k.size;
    d.nVersion.s.nStep = k.step;
    d.nPortIndex = k.port;
    // The copy is taken after the bad value is set, so the comparison shows any write made by the
    // refused call, including one made before the error was found.
    OMX_PARAM_PORTDEFINITIONTYPE before = d;
    EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPortDefinition, &d), k.expected) << k.what;
    EXPECT_EQ(memcmp(&d, &before, sizeof d), 0) << k.what << ": structure changed";
  }
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPortDefinition, nullptr),
            OMX_ErrorBadParameter);
}

TEST(GomxCore, UnsupportedIndexIsLoggedOnceAndNotImplemented)
{
  hostlog::Capture cap;
  Comp c;
  OMX_PRIORITYMGMTTYPE prio{};
  omx_init(prio);
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPriorityMgmt, &prio), OMX_ErrorNotImplemented);
  auto lines = cap.matching("UNSUPPORTED");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, strprintf("[%p] gomx_get_parameter: UNSUPPORTED %x, %p\n", (void *)c.h(),
                                     unsigned(OMX_IndexParamPriorityMgmt), (void *)&prio));
  // The refusal is logged at level 2, whereas the ordinary "called" line of the same function has
  // level 0.
  EXPECT_EQ(lines[0].level, 2);
  EXPECT_EQ(lines[0].function, "gomx_get_parameter");
  EXPECT_EQ(lines[0].file, "linux/Pcmout");
}

TEST(GomxCore, InvalidComponentRefusesParametersWithoutLogButReportsState)
{
  Comp c;
  ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
  // Capturing starts after the move to Invalid, so the capture holds just what the calls below
  // log.
  hostlog::Capture cap;
  OMX_PARAM_PORTDEFINITIONTYPE def{};
  omx_init(def);
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPortDefinition, &def), OMX_ErrorInvalidState);
  // In a valid state this index gives OMX_ErrorNotImplemented and an UNSUPPORTED line. Getting
  // OMX_ErrorInvalidState and no line shows that the state is tested before the index is looked
  // at.
  EXPECT_EQ(c.h()->GetParameter(c.h(), OMX_IndexParamPriorityMgmt, &def), OMX_ErrorInvalidState);
  EXPECT_TRUE(lines_of(cap, "gomx_get_parameter").empty());
  EXPECT_EQ(c.state(), OMX_StateInvalid);
  // The callbacks are usable ones, which leaves the state as the reason for the refusal.
  OMX_CALLBACKTYPE cb = c.client().callbacks();
  EXPECT_EQ(c.h()->SetCallbacks(c.h(), &cb, nullptr), OMX_ErrorInvalidState);
}

TEST(GomxCore, EglImageAndRoleEnumAreNotImplementedInEveryState)
{
  Comp c;
  for (bool invalid : {false, true}) {
    if (invalid) {
      ASSERT_EQ(c.set_state(OMX_StateInvalid), OMX_ErrorNone);
    }
    OMX_BUFFERHEADERTYPE *hdr = nullptr;
    OMX_U8 role[128];
    EXPECT_EQ(c.h()->UseEGLImage(c.h(), &hdr, 0, nullptr, nullptr), OMX_ErrorNotImplemented);
    EXPECT_EQ(hdr, nullptr);
    EXPECT_EQ(c.h()->ComponentRoleEnum(c.h(), role, 0), OMX_ErrorNotImplemented);
  }
}

// A replacement event handler, to tell which callbacks are installed.
std::atomic<int> g_other_events{0};
// Atomic because the handler may run on a thread other than the test's.
std::atomic<OMX_PTR> g_other_app{nullptr};
OMX_ERRORTYPE other_handler(OMX_HANDLETYPE, OMX_PTR app, OMX_EVENTTYPE, OMX_U32, OMX_U32, OMX_PTR)
{
  // The pointer is stored before the count goes up: the test waits for the count and then reads
  // the pointer, so the other order could show it a stale value.
  g_other_app = app;
  g_other_events++;
  return OMX_ErrorNone;
}

TEST(GomxCore, SetCallbacksReplacesCallbacksAndAppDataOnlyInLoaded)
{
  Comp c;
  int app_data = 0;
  OMX_CALLBACKTYPE other = {other_handler, nullptr, nullptr};
  ASSERT_TRUE(c.to_idle());
  EXPECT_EQ(c.h()->SetCallbacks(c.h(), &other, &app_data), OMX_ErrorIncorrectStateOperation);
  EXPECT_EQ(c.h()->pApplicationPrivate, &c.client());
  ASSERT_TRUE(c.to_loaded()) << "events still reach the first handler";
  // Taken once the first handler has had its Loaded event, this is the count that must not grow
  // after the replacement.
  size_t first_events = c.client().events().size();

  EXPECT_EQ(c.h()->SetCallbacks(c.h(), nullptr, &app_data), OMX_ErrorBadParameter);
  // The counter is global and keeps its value when the test is repeated in one process, so it
  // starts from zero here.
  g_other_events = 0;
  ASSERT_EQ(c.h()->SetCallbacks(c.h(), &other, &app_data), OMX_ErrorNone);
  EXPECT_EQ(c.h()->pApplicationPrivate, &app_data);
  // The completion now goes to other_handler and not to the client, so the command is sent plainly
  // and the test waits on the counter.
  ASSERT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorNone);
  ASSERT_TRUE(wait_until([] { return g_other_events == 1; }));
  EXPECT_EQ(g_other_app, &app_data);
  EXPECT_EQ(c.client().events().size(), first_events);
}

TEST(GomxCore, WithoutEventHandlerCommandsAreRefusedUntilOneIsInstalled)
{
  CompConfig config;
  // The component starts without an event handler, so it has nobody to report a completion to and
  // answers OMX_ErrorNotReady.
  config.events = false;
  Comp c(config);
  EXPECT_EQ(c.send(OMX_CommandStateSet, OMX_StateIdle), OMX_ErrorNotReady);
  EXPECT_EQ(c.send(OMX_CommandFlush, 0), OMX_ErrorNotReady);
  OMX_CALLBACKTYPE cb = c.client().callbacks();
  ASSERT_EQ(c.h()->SetCallbacks(c.h(), &cb, &c.client()), OMX_ErrorNone);
  EXPECT_EQ(c.command(OMX_CommandFlush, 0), OMX_ErrorNone);
}

TEST(GomxCore, NullHandleAndNullOutPointersAreRefused)
{
  Comp c;
  OMX_COMPONENTTYPE *h = c.h();
  OMX_STATETYPE st;
  OMX_BUFFERHEADERTYPE *hdr;
  OMX_BUFFERHEADERTYPE local{};
  OMX_U8 data[4];
  OMX_TUNNELSETUPTYPE setup{};
  OMX_CALLBACKTYPE cb = c.client().callbacks();
  char name[128];
  OMX_VERSIONTYPE v1, v2;
  OMX_UUIDTYPE uuid;
  // The entries are taken from a good component but called with a null handle. The zeroed header
  // passed to GetParameter has no valid size either, so OMX_ErrorInvalidComponent there also shows
  // that the handle is checked first.
  EXPECT_EQ(h->GetComponentVersion(nullptr, name, &v1, &v2, &uuid), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->SendCommand(nullptr, OMX_CommandFlush, 0, nullptr), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->GetParameter(nullptr, OMX_IndexParamAudioInit, &local), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->GetState(nullptr, &st), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->SetCallbacks(nullptr, &cb, nullptr), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->UseBuffer(nullptr, &hdr, 0, nullptr, 4, data), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->AllocateBuffer(nullptr, &hdr, 0, nullptr, 4), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->FreeBuffer(nullptr, 0, &local), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->EmptyThisBuffer(nullptr, &local), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->FillThisBuffer(nullptr, &local), OMX_ErrorInvalidComponent);
  EXPECT_EQ(h->ComponentTunnelRequest(nullptr, 0, nullptr, 0, &setup), OMX_ErrorInvalidComponent);

  EXPECT_EQ(h->GetState(h, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(h->GetParameter(h, OMX_IndexParamAudioInit, nullptr), OMX_ErrorBadParameter);
  // One out pointer is null at a time, so leaving out any one of the four checks would be noticed.
  EXPECT_EQ(h->GetComponentVersion(h, nullptr, &v1, &v2, &uuid), OMX_ErrorBadParameter);
  EXPECT_EQ(h->GetComponentVersion(h, name, nullptr, &v2, &uuid), OMX_ErrorBadParameter);
  EXPECT_EQ(h->GetComponentVersion(h, name, &v1, nullptr, &uuid), OMX_ErrorBadParameter);
  EXPECT_EQ(h->GetComponentVersion(h, name, &v1, &v2, nullptr), OMX_ErrorBadParameter);
  EXPECT_EQ(c.state(), OMX_StateLoaded);
}

} // namespace

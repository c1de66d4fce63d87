// Bad calls on every entry point of the render component and of the host's
// clock tunnelled to it: each is answered as the row says, changes nothing,
// and the pair still plays afterwards.
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "TunnelFixture.h"
#include "VendorCalls.h"

namespace {

/// Index and command values from vendor ranges beyond the C++ enumerations'
/// range, as a C client may pass them.
constexpr OMX_U32 kVendorIndex = 0x80000001u, kVendorCommand = 0x80000000u;

// One bad call with its expected answer. The call is stored and run later by Check(), so whatever
// its lambda captures by reference has to live until then.
struct Row
{
  const char *what;
  std::function<OMX_ERRORTYPE()> call;
  // Direct return value. A command that is refused later, on the component's thread, still returns
  // OMX_ErrorNone here and reports its refusal through the event below.
  OMX_ERRORTYPE expected;
  /// For a command: the error its event reports (OMX_ErrorNone: none).
  OMX_ERRORTYPE event = OMX_ErrorNone;
};

// Adds table-driven calls and a playback check to the tunnelled pair. R() and Clock() give the
// structures with the entry points, Rh() and Ch() the handles passed to them.
class BadInputTest : public TunnelledPlaybackTest
{
protected:
  OMX_COMPONENTTYPE *R() { return m_client.omx(); }
  OMX_HANDLETYPE Rh() { return m_client.handle(); }
  OMX_HANDLETYPE Ch() { return m_clock_h; }

  // Runs the rows in order on the same pair, so a call that did change something would disturb the
  // rows after it or the playback at the end. EXPECT lets the remaining rows run after a failure.
  void Check(const std::vector<Row> &rows)
  {
    for (const Row &row : rows) {
      // Counted before the call, because the event may arrive before the call has returned.
      // Several rows expect the same error, so only a rise in the count proves a new event.
      size_t errors = ErrorEvents(row.event);
      EXPECT_EQ(row.call(), row.expected) << row.what;
      if (row.event != OMX_ErrorNone) {
        EXPECT_TRUE(WaitFor([&] { return ErrorEvents(row.event) > errors; })) << row.what;
      }
    }
    // Moves past the errors provoked here, so the events of the following start and playback are
    // looked at on their own.
    m_client.SkipEvents();
  }

  // An error event carries its code in data1 as an unsigned number, so the enumeration value is
  // converted before the comparison.
  size_t ErrorEvents(OMX_ERRORTYPE err)
  {
    size_t n = 0;
    for (const RenderEvent &e : m_client.Events())
      n += e.event == OMX_EventError && e.data1 == OMX_U32(err);
    return n;
  }

  // Polls up to 5000 times with a pause of a millisecond, so it gives up after about five seconds
  // or somewhat more. The condition is tested before the first pause, and one already true costs
  // no time.
  bool WaitFor(const std::function<bool()> &pred)
  {
    for (int i = 0; i < 5000; i++) {
      if (pred())
        return true;
      usleep(1000);
    }
    return false;
  }

  /// A structure of type T for port `port`, then changed by `edit`.
  template <typename T> static T Make(OMX_U32 port, const std::function<void(T &)> &edit = {})
  {
    T t;
    // Zeroes fields and padding first. omx_init() has to come after this, or its values would be
    // wiped again.
    memset(&t, 0, sizeof t);
    omx_init(t);
    t.nPortIndex = port;
    // Runs last, so an edit can overwrite the size, version or port that was just set. The default
    // argument is an empty function, which tests as false.
    if (edit)
      edit(t);
    return t;
  }

  /// Plays one short buffer to its end: the component still works.
  void ExpectStillPlays()
  {
    // The scale is a 16.16 fixed-point number, so 0x10000 is 1.0, normal speed. With scale 0 the
    // clock would hold the buffer back and the end would not be reached.
    ASSERT_TRUE(SetClockScale(0x10000));
    std::vector<uint8_t> bytes(4096, 0);
    // The end-of-stream event is recognised by a higher count than before, so one from earlier
    // playback cannot be taken for it.
    size_t flags_before = 0;
    for (const RenderEvent &e : m_client.Events())
      flags_before += e.event == OMX_EventBufferFlag;
    // The buffer holds only zero samples, which is silence. Its end-of-stream flag is what makes
    // the component send the event waited for below.
    ASSERT_EQ(SendOne(bytes.data(), bytes.size(), OMX_BUFFERFLAG_EOS, 0), OMX_ErrorNone);
    EXPECT_TRUE(WaitFor([&] {
      size_t n = 0;
      for (const RenderEvent &e : m_client.Events())
        n += e.event == OMX_EventBufferFlag;
      return n > flags_before;
    })) << "no end of stream after the bad calls";
  }
};

// Both components are in Loaded. After the refused calls the pair must still start, play and stop,
// which would show a change the return values did not reveal.
TEST_F(BadInputTest, RefusedInLoadedAndWithoutEffect)
{
  OMX_PARAM_PORTDEFINITIONTYPE def = Make<OMX_PARAM_PORTDEFINITIONTYPE>(0);
  auto short_def = Make<OMX_PARAM_PORTDEFINITIONTYPE>(
      0, [](auto &d) { d.nSize = sizeof d - 1; });
  auto old_def = Make<OMX_PARAM_PORTDEFINITIONTYPE>(
      0, [](auto &d) { d.nVersion.s.nVersionMinor = 0; });
  auto def2 = Make<OMX_PARAM_PORTDEFINITIONTYPE>(2);
  // The value of OMX_ALL. A port definition needs one particular port, so it is refused like an
  // index that is too high.
  auto def_all = Make<OMX_PARAM_PORTDEFINITIONTYPE>(0xFFFFFFFF);
  // A complete, valid format. The variants below are copies with one field changed, so the refusal
  // of each can only come from that field.
  auto pcm = Make<OMX_AUDIO_PARAM_PCMMODETYPE>(0, [](auto &p) {
    p.nChannels = 2;
    p.nBitPerSample = 16;
    p.nSamplingRate = 48000;
    p.eNumData = OMX_NumericalDataSigned;
    p.eEndian = OMX_EndianLittle;
    p.bInterleaved = OMX_TRUE;
    p.ePCMMode = OMX_AUDIO_PCMModeLinear;
  });
  auto pcm_short = pcm, pcm_old = pcm, pcm_port2 = pcm, pcm_all = pcm, pcm_huge = pcm;
  // Four bytes less than the structure needs. The size has to be checked before the last fields
  // are read.
  pcm_short.nSize = sizeof pcm - 4;
  pcm_old.nVersion.s.nRevision = 1;
  pcm_port2.nPortIndex = 2;
  pcm_all.nPortIndex = 0xFFFFFFFF;
  // The largest 32-bit count. Multiplied by two bytes per sample it wraps to 0xFFFFFFFE in 32
  // bits, so the number itself has to be refused before a frame size is derived from it.
  pcm_huge.nChannels = 0xFFFFFFFF;
  // Enumeration fields hold whatever 32 bits a C client put there.
  auto pcm_vendor_num = pcm;
  // Copied as bytes, since converting a value outside the enumeration's range to it would be
  // undefined in C++.
  memcpy(&pcm_vendor_num.eNumData, &kVendorIndex, sizeof kVendorIndex);
  OMX_CONFIG_BOOLEANTYPE odd_bool;
  memset(&odd_bool, 0, sizeof odd_bool);
  omx_init(odd_bool);
  // Neither OMX_FALSE (0) nor OMX_TRUE (1). The row using it expects success, so any such value
  // has to be accepted, and it is copied as bytes for the same reason as above.
  const uint32_t odd = 0x9ABC5C7B;
  memcpy(&odd_bool.bEnabled, &odd, sizeof odd);
  // Valid in itself. The row is refused because no audio device has been opened yet, hence the
  // invalid state error.
  OMX_PARAM_U32TYPE latency = Make<OMX_PARAM_U32TYPE>(0);
  // Not built with Make(), which sets a port index: this structure has none.
  OMX_CONFIG_BRCMAUDIODESTINATIONTYPE dest;
  memset(&dest, 0, sizeof dest);
  omx_init(dest);
  auto dest_short = dest;
  // Eight bytes cover just the size and version fields, so the structure claims to hold no
  // destination at all.
  dest_short.nSize = 8;
  // Correct size and version, but made by neither component. It has to be refused because it is
  // not among their own headers, not because it is malformed.
  OMX_BUFFERHEADERTYPE stranger;
  memset(&stranger, 0, sizeof stranger);
  omx_init(stranger);
  // Would receive the header from the allocating calls. In these rows they are refused.
  OMX_BUFFERHEADERTYPE *hdr = nullptr;
  OMX_U8 data[64];
  OMX_VERSIONTYPE v1, v2;
  OMX_UUIDTYPE uuid;
  OMX_TUNNELSETUPTYPE setup{0, OMX_BufferSupplyUnspecified};
  // The clock as a peer that lacks an entry point a tunnel calls.
  OMX_COMPONENTTYPE no_fill = *Clock();
  // Only this copy lacks the entry point. The real clock stays complete and is used in the rows
  // after it and for playback.
  no_fill.FillThisBuffer = nullptr;
  OMX_TIME_CONFIG_SCALETYPE time_scale;
  memset(&time_scale, 0, sizeof time_scale);
  omx_init(time_scale);
  auto time_scale_short = time_scale;
  // Four bytes are the size field alone, so not even the version may be read.
  time_scale_short.nSize = 4;

  // The lambdas capture the structures above by reference, which works because Check() runs them
  // inside this function. Rows with a fourth value are commands the render component accepts first
  // and refuses through an event.
  const std::vector<Row> rows = {
      // The render component.
      {"version, no name", [&] { return R()->GetComponentVersion(Rh(), nullptr, &v1, &v2, &uuid); },
       OMX_ErrorBadParameter},
      {"port definition, null",
       [&] { return R()->GetParameter(Rh(), OMX_IndexParamPortDefinition, nullptr); },
       OMX_ErrorBadParameter},
      {"port definition, short",
       [&] { return R()->GetParameter(Rh(), OMX_IndexParamPortDefinition, &short_def); },
       OMX_ErrorBadParameter},
      {"port definition, version 1.0",
       [&] { return R()->GetParameter(Rh(), OMX_IndexParamPortDefinition, &old_def); },
       OMX_ErrorVersionMismatch},
      {"port definition, port 2",
       [&] { return R()->GetParameter(Rh(), OMX_IndexParamPortDefinition, &def2); },
       OMX_ErrorBadPortIndex},
      {"port definition, port 0xFFFFFFFF",
       [&] { return R()->GetParameter(Rh(), OMX_IndexParamPortDefinition, &def_all); },
       OMX_ErrorBadPortIndex},
      {"get, unknown index", [&] { return vendor_get_parameter(Rh(), kVendorIndex, &def); },
       OMX_ErrorNotImplemented},
      {"set port definition", [&] { return R()->SetParameter(Rh(), OMX_IndexParamPortDefinition, &def); },
       OMX_ErrorNotImplemented},
      {"set, unknown index", [&] { return vendor_set_parameter(Rh(), kVendorIndex, &pcm); },
       OMX_ErrorNotImplemented},
      {"pcm, null", [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, nullptr); },
       OMX_ErrorBadParameter},
      {"pcm, short", [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_short); },
       OMX_ErrorBadParameter},
      {"pcm, version 1.1.1", [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_old); },
       OMX_ErrorVersionMismatch},
      {"pcm, port 2", [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_port2); },
       OMX_ErrorBadPortIndex},
      {"pcm, port 0xFFFFFFFF",
       [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_all); },
       OMX_ErrorBadPortIndex},
      {"pcm, vendor-range numerical data",
       [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_vendor_num); },
       OMX_ErrorBadParameter},
      {"clock reference source, odd boolean",
       [&] { return R()->SetConfig(Rh(), OMX_IndexConfigBrcmClockReferenceSource, &odd_bool); },
       OMX_ErrorNone},
      {"pcm, 2^32-1 channels",
       [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm_huge); },
       OMX_ErrorBadParameter},
      {"latency before any device", [&] { return R()->GetConfig(Rh(), OMX_IndexConfigAudioRenderingLatency, &latency); },
       OMX_ErrorInvalidState},
      {"destination, null",
       [&] { return R()->SetConfig(Rh(), OMX_IndexConfigBrcmAudioDestination, nullptr); },
       OMX_ErrorBadParameter},
      {"destination, short",
       [&] { return R()->SetConfig(Rh(), OMX_IndexConfigBrcmAudioDestination, &dest_short); },
       OMX_ErrorBadParameter},
      {"set config, unknown index", [&] { return vendor_set_config(Rh(), kVendorIndex, &dest); },
       OMX_ErrorNotImplemented},
      {"state, null", [&] { return R()->GetState(Rh(), nullptr); }, OMX_ErrorBadParameter},
      {"callbacks, null", [&] { return R()->SetCallbacks(Rh(), nullptr, nullptr); },
       OMX_ErrorBadParameter},
      {"use buffer, port 2", [&] { return R()->UseBuffer(Rh(), &hdr, 2, nullptr, 64, data); },
       OMX_ErrorBadPortIndex},
      {"use buffer, no header pointer",
       [&] { return R()->UseBuffer(Rh(), nullptr, 0, nullptr, 64, data); }, OMX_ErrorBadParameter},
      {"use buffer before Idle is asked",
       [&] { return R()->UseBuffer(Rh(), &hdr, 0, nullptr, 64, data); },
       OMX_ErrorIncorrectStateOperation},
      {"allocate 4 GiB before Idle is asked",
       [&] { return R()->AllocateBuffer(Rh(), &hdr, 0, nullptr, 0xFFFFFFFF); },
       OMX_ErrorIncorrectStateOperation},
      {"free buffer, port 0xFFFFFFFF", [&] { return R()->FreeBuffer(Rh(), 0xFFFFFFFF, &stranger); },
       OMX_ErrorBadPortIndex},
      {"free buffer, null", [&] { return R()->FreeBuffer(Rh(), 0, nullptr); },
       OMX_ErrorBadParameter},
      {"free buffer never made", [&] { return R()->FreeBuffer(Rh(), 0, &stranger); },
       OMX_ErrorBadParameter},
      {"empty, null", [&] { return R()->EmptyThisBuffer(Rh(), nullptr); }, OMX_ErrorBadParameter},
      {"empty, never made", [&] { return R()->EmptyThisBuffer(Rh(), &stranger); },
       OMX_ErrorBadParameter},
      {"fill", [&] { return R()->FillThisBuffer(Rh(), &stranger); }, OMX_ErrorNotImplemented},
      {"tunnel, port 2",
       [&] { return R()->ComponentTunnelRequest(Rh(), 2, Ch(), HOSTCLOCK_PORT_BASE, &setup); },
       OMX_ErrorBadPortIndex},
      {"tunnel, peer without FillThisBuffer",
       [&] { return R()->ComponentTunnelRequest(Rh(), 1, &no_fill, HOSTCLOCK_PORT_BASE, &setup); },
       OMX_ErrorPortsNotCompatible},
      {"tunnel, audio port to a clock port",
       [&] { return R()->ComponentTunnelRequest(Rh(), 0, Ch(), HOSTCLOCK_PORT_BASE + 1, &setup); },
       OMX_ErrorPortsNotCompatible},
      {"extension index", [&] {
         // Stays unset, as the call is refused and its value is not read.
         OMX_INDEXTYPE index;
         return R()->GetExtensionIndex(Rh(), const_cast<OMX_STRING>("OMX.x.y"), &index);
       },
       OMX_ErrorNotImplemented},
      {"role enum", [&] { return R()->ComponentRoleEnum(Rh(), nullptr, 0); },
       OMX_ErrorNotImplemented},
      {"flush port 2", [&] { return R()->SendCommand(Rh(), OMX_CommandFlush, 2, nullptr); },
       OMX_ErrorNone, OMX_ErrorBadPortIndex},
      {"disable all ports",
       [&] { return R()->SendCommand(Rh(), OMX_CommandPortDisable, OMX_ALL, nullptr); },
       OMX_ErrorNone, OMX_ErrorBadPortIndex},
      {"mark buffer", [&] { return R()->SendCommand(Rh(), OMX_CommandMarkBuffer, 0, nullptr); },
       OMX_ErrorNone, OMX_ErrorNotImplemented},
      {"vendor command", [&] { return vendor_send_command(Rh(), kVendorCommand, 0); },
       OMX_ErrorNone, OMX_ErrorNotImplemented},
      {"state 0x80000000",
       [&] { return R()->SendCommand(Rh(), OMX_CommandStateSet, 0x80000000u, nullptr); },
       OMX_ErrorNone, OMX_ErrorIncorrectStateTransition},
      {"Loaded to Executing",
       [&] { return R()->SendCommand(Rh(), OMX_CommandStateSet, OMX_StateExecuting, nullptr); },
       OMX_ErrorNone, OMX_ErrorIncorrectStateTransition},
      {"Loaded to Pause",
       [&] { return R()->SendCommand(Rh(), OMX_CommandStateSet, OMX_StatePause, nullptr); },
       OMX_ErrorNone, OMX_ErrorIncorrectStateTransition},

      // The clock.
      {"clock: version, no name",
       [&] { return Clock()->GetComponentVersion(Ch(), nullptr, &v1, &v2, &uuid); },
       OMX_ErrorBadParameter},
      {"clock: port definition, null",
       [&] { return Clock()->GetParameter(Ch(), OMX_IndexParamPortDefinition, nullptr); },
       OMX_ErrorBadParameter},
      {"clock: port definition, short",
       [&] { return Clock()->GetParameter(Ch(), OMX_IndexParamPortDefinition, &short_def); },
       OMX_ErrorBadParameter},
      {"clock: port definition, port 2",
       [&] { return Clock()->GetParameter(Ch(), OMX_IndexParamPortDefinition, &def2); },
       OMX_ErrorBadPortIndex},
      {"clock: get, unknown index", [&] { return vendor_get_parameter(Ch(), kVendorIndex, &def); },
       OMX_ErrorUnsupportedIndex},
      {"clock: set, unknown index", [&] { return vendor_set_parameter(Ch(), kVendorIndex, &def); },
       OMX_ErrorUnsupportedIndex},
      {"clock: scale, short",
       [&] { return Clock()->SetConfig(Ch(), OMX_IndexConfigTimeScale, &time_scale_short); },
       OMX_ErrorBadParameter},
      {"clock: scale, null",
       [&] { return Clock()->SetConfig(Ch(), OMX_IndexConfigTimeScale, nullptr); },
       OMX_ErrorBadParameter},
      {"clock: get config, unknown index",
       [&] { return vendor_get_config(Ch(), kVendorIndex, &time_scale); },
       OMX_ErrorUnsupportedIndex},
      {"clock: state, null", [&] { return Clock()->GetState(Ch(), nullptr); },
       OMX_ErrorBadParameter},
      {"clock: use buffer, port 2",
       [&] { return Clock()->UseBuffer(Ch(), &hdr, 2, nullptr, 64, data); },
       OMX_ErrorBadPortIndex},
      {"clock: free buffer in Loaded",
       [&] { return Clock()->FreeBuffer(Ch(), HOSTCLOCK_PORT_BASE, &stranger); },
       OMX_ErrorIncorrectStateOperation},
      {"clock: fill, port 0", [&] { return Clock()->FillThisBuffer(Ch(), &stranger); },
       OMX_ErrorBadPortIndex},
      {"clock: fill, never made", [&] {
         // Works on a copy, because other rows need the original with output port 0, which the
         // clock refuses for its index.
         OMX_BUFFERHEADERTYPE other = stranger;
         // A port the clock does have, so the call gets past the index check and is refused for
         // the unknown header instead.
         other.nOutputPortIndex = HOSTCLOCK_PORT_BASE;
         return Clock()->FillThisBuffer(Ch(), &other);
       },
       OMX_ErrorBadParameter},
      {"clock: fill, null", [&] { return Clock()->FillThisBuffer(Ch(), nullptr); },
       OMX_ErrorBadParameter},
      {"clock: empty", [&] { return Clock()->EmptyThisBuffer(Ch(), &stranger); },
       OMX_ErrorNotImplemented},
      {"clock: vendor command", [&] { return vendor_send_command(Ch(), kVendorCommand, 0); },
       OMX_ErrorNotImplemented},
      // Queued: the clock's thread answers it with an error event.
      {"clock: state 0x80000000",
       [&] { return vendor_send_command(Ch(), OMX_CommandStateSet, 0x80000000u); },
       OMX_ErrorNone},
  };
  Check(rows);

  OMX_STATETYPE state;
  // The rows asked for Executing, Pause and an undefined state, and none of them may have moved
  // the component.
  ASSERT_EQ(R()->GetState(Rh(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateLoaded);
  // Starting allocates buffers and sets the tunnel up, so it would fail on a leftover from the
  // refused UseBuffer, AllocateBuffer or tunnel calls.
  ASSERT_TRUE(StartBoth());
  ExpectStillPlays();
  EXPECT_TRUE(StopBoth());
}

// The same idea with the pair running, where buffers exist. It needs one header queued in the
// component and one still held by the client, because different rules apply to them.
TEST_F(BadInputTest, RefusedWhileExecutingAndWithoutEffect)
{
  ASSERT_TRUE(StartBoth());
  // Held by the clock's scale 0, a buffer sent stays queued.
  ASSERT_TRUE(SetClockScale(0));
  std::vector<uint8_t> bytes(1024, 0);
  // Leaves the client's hands for the whole table: the clock stands still, so the component cannot
  // finish it and return it halfway through.
  OMX_BUFFERHEADERTYPE *queued = TakeBuffer();
  ASSERT_NE(queued, nullptr);
  queued->nFilledLen = 1024;
  ASSERT_EQ(R()->EmptyThisBuffer(Rh(), queued), OMX_ErrorNone);
  // The second header stays with the client, so a refusal of it comes from the changed field or
  // port and not from being queued.
  OMX_BUFFERHEADERTYPE *mine = TakeBuffer();
  ASSERT_NE(mine, nullptr);
  OMX_BUFFERHEADERTYPE stranger;
  memset(&stranger, 0, sizeof stranger);
  omx_init(stranger);
  // Port 1 is the tunnelled clock port. Its buffers come from the component itself, so a header
  // from outside must not pass for one of them.
  stranger.nInputPortIndex = 1;
  // A usable format, so the state is what the refusal is about: it cannot be changed while the
  // port is enabled and playing.
  auto pcm = Make<OMX_AUDIO_PARAM_PCMMODETYPE>(0, [](auto &p) {
    p.nChannels = 2;
    p.nBitPerSample = 16;
    p.nSamplingRate = 48000;
    p.bInterleaved = OMX_TRUE;
  });
  OMX_BUFFERHEADERTYPE *hdr = nullptr;

  const std::vector<Row> rows = {
      {"pcm while executing", [&] { return R()->SetParameter(Rh(), OMX_IndexParamAudioPcm, &pcm); },
       OMX_ErrorIncorrectStateOperation},
      {"allocate on the enabled port", [&] { return R()->AllocateBuffer(Rh(), &hdr, 0, nullptr, 64); },
       OMX_ErrorIncorrectStateOperation},
      {"allocate on the clock port it supplies",
       [&] { return R()->AllocateBuffer(Rh(), &hdr, 1, nullptr, 64); },
       OMX_ErrorIncorrectStateOperation},
      {"empty a queued header again", [&] { return R()->EmptyThisBuffer(Rh(), queued); },
       OMX_ErrorBadParameter},
      {"free a queued header", [&] { return R()->FreeBuffer(Rh(), 0, queued); },
       OMX_ErrorBadParameter},
      {"free with the clock port's index", [&] { return R()->FreeBuffer(Rh(), 1, mine); },
       OMX_ErrorBadParameter},
      {"empty on the clock port", [&] {
         // The wrong port is set for this one call and put back before returning, because the
         // header is used again in later rows and for playback.
         mine->nInputPortIndex = 1;
         OMX_ERRORTYPE err = R()->EmptyThisBuffer(Rh(), mine);
         mine->nInputPortIndex = 0;
         return err;
       },
       OMX_ErrorBadParameter},
      {"a client's header on the tunnelled clock port",
       [&] { return R()->EmptyThisBuffer(Rh(), &stranger); }, OMX_ErrorBadParameter},
      {"filled beyond the buffer", [&] {
         // Offset 16 plus the full length ends 16 bytes past the buffer, although each value on
         // its own is within range. The sum has to be checked.
         mine->nOffset = 16;
         mine->nFilledLen = mine->nAllocLen;
         OMX_ERRORTYPE err = R()->EmptyThisBuffer(Rh(), mine);
         mine->nOffset = 0;
         return err;
       },
       OMX_ErrorBadParameter},
      {"Executing to Pause",
       [&] { return R()->SendCommand(Rh(), OMX_CommandStateSet, OMX_StatePause, nullptr); },
       OMX_ErrorNone, OMX_ErrorIncorrectStateTransition},
      {"Executing to Loaded",
       [&] { return R()->SendCommand(Rh(), OMX_CommandStateSet, OMX_StateLoaded, nullptr); },
       OMX_ErrorNone, OMX_ErrorIncorrectStateTransition},
      {"enable all ports",
       [&] { return R()->SendCommand(Rh(), OMX_CommandPortEnable, OMX_ALL, nullptr); },
       OMX_ErrorNone, OMX_ErrorBadPortIndex},
  };
  Check(rows);
  OMX_STATETYPE state;
  // The refused moves to Pause and Loaded must have left the component where it was.
  ASSERT_EQ(R()->GetState(Rh(), &state), OMX_ErrorNone);
  EXPECT_EQ(state, OMX_StateExecuting);

  // Timestamps at both ends of the 64-bit range, after audio has played.
  ASSERT_TRUE(SetClockScale(0x10000));
  // Gives the spare header back to the fixture's list of free ones, where the sends below can find
  // it.
  m_free.push_back(mine);
  // The ends of the range are where plain arithmetic overflows: INT64_MIN has no positive
  // counterpart, and INT64_MAX minus INT64_MIN does not fit into 64 bits. INT64_MIN + 1 is the
  // lowest value that can still be negated.
  for (int64_t pts : {int64_t(0), INT64_MIN, INT64_MAX, INT64_MIN + 1}) {
    SCOPED_TRACE(pts);
    // The component has to accept the buffer whatever its timestamp. ASSERT stops at the first
    // refusal, since playback could not be judged after that.
    ASSERT_EQ(SendOne(bytes.data(), bytes.size(), 0, pts), OMX_ErrorNone);
  }
  // Goes back to an ordinary timestamp of 0. Its end-of-stream event shows that the extreme values
  // have not left the component stuck waiting for a time that does not come.
  ExpectStillPlays();
  EXPECT_TRUE(StopBoth());
}

} // namespace

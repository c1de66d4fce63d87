/*
 * Checks that DllBcmHost hands each host call to the library unchanged and passes the answer back.
 * Compile-time assertions compare its member signatures with the library's global functions; the
 * tests then run against bcm_standin, which records calls and returns preset or built-in answers.
 * Log output is collected by hostlog::Capture. The recorded calls and preset answers live outside
 * the fixture and outlast a test, so they are reset around each one; a test presets answers first,
 * makes its calls, then reads the record.
 */
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "DllBCM.h"
#include "HostLog.h"
#include "bcm_host_standin.h"

namespace
{

using bcm_standin::arg;
using bcm_standin::Call;

// Every operation has the library function's own signature, so no argument
// is converted on the way (the display number stays 16 bits wide, the colour
// components 8 bits).
template <typename F> struct AsMember;
// Splits a plain function type into result and parameters and rebuilds it as a member pointer:
// int(uint32_t) becomes int (DllBcmHost::*)(uint32_t). The primary template has no definition, so
// a type that doesn't match, such as one with a C-style "...", fails to compile. That is why
// vc_gencmd is checked separately.
template <typename R, typename... A> struct AsMember<R(A...)> {
  using type = R (DllBcmHost::*)(A...);
};
// The leading :: selects the library's global function rather than the member of the same name.
// Taking the member's address without a target type also requires that it isn't overloaded. The
// stringised name becomes the compiler's message, so a mismatch tells which operation differs.
#define SAME_SIGNATURE(fn)                                                                         \
  static_assert(std::is_same_v<decltype(&DllBcmHost::fn), AsMember<decltype(::fn)>::type>, #fn)
SAME_SIGNATURE(bcm_host_init);
SAME_SIGNATURE(bcm_host_deinit);
SAME_SIGNATURE(graphics_get_display_size);
SAME_SIGNATURE(vc_tv_hdmi_get_supported_modes_new);
SAME_SIGNATURE(vc_tv_hdmi_power_on_explicit_new);
SAME_SIGNATURE(vc_tv_hdmi_set_property);
SAME_SIGNATURE(vc_tv_get_display_state);
SAME_SIGNATURE(vc_tv_show_info);
SAME_SIGNATURE(vc_tv_register_callback);
SAME_SIGNATURE(vc_tv_unregister_callback);
SAME_SIGNATURE(vc_cec_register_callback);
SAME_SIGNATURE(vc_dispmanx_display_open);
SAME_SIGNATURE(vc_dispmanx_update_start);
SAME_SIGNATURE(vc_dispmanx_element_add);
SAME_SIGNATURE(vc_dispmanx_update_submit_sync);
SAME_SIGNATURE(vc_dispmanx_element_remove);
SAME_SIGNATURE(vc_dispmanx_display_close);
SAME_SIGNATURE(vc_dispmanx_display_get_info);
SAME_SIGNATURE(vc_dispmanx_display_set_background);
SAME_SIGNATURE(vc_tv_hdmi_audio_supported);
// The library's vc_gencmd takes a format and its arguments.
static_assert(std::is_same_v<decltype(&DllBcmHost::vc_gencmd),
                             int (DllBcmHost::*)(char *, int, const char *)>);
#undef SAME_SIGNATURE

// The bodies stay empty because the tests compare only the functions' addresses in the recorded
// calls.
void TvCallback(void *, uint32_t, uint32_t, uint32_t) {}
void CecCallback(void *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

class DllBcmHostTest : public ::testing::Test
{
protected:
  // Clears whatever ran earlier in the same process, so that call lists and counts start from
  // nothing.
  void SetUp() override
  {
    bcm_standin::reset();
  }
  // Preset answers would otherwise stay in force for tests that don't use this fixture.
  void TearDown() override
  {
    bcm_standin::reset();
  }
  // Declared before dll, so it is constructed first and destroyed last, and covers the whole life
  // of the object under test.
  hostlog::Capture cap;
  DllBcmHost dll;
};

TEST_F(DllBcmHostTest, LoadLogsOneLinePerCallAndTouchesNoLibrary)
{
  EXPECT_TRUE(dll.Load());
  // Stops the test here if nothing was logged, since the next line indexes element 0.
  ASSERT_EQ(cap.lines().size(), 1u);
  const auto line = cap.lines()[0];
  EXPECT_EQ(line.file, "./DllBCM");
  EXPECT_EQ(line.function, "Load");
  EXPECT_EQ(line.level, 0);
  EXPECT_EQ(line.text, "DllBcm: Using omx system library");

  EXPECT_TRUE(dll.Load());
  // Load keeps no memory of an earlier call: the second one succeeds and logs again, giving two
  // lines.
  EXPECT_EQ(cap.count("DllBcm: Using omx system library", 0), 2u);
  // Success from Load and ResolveExports goes together with IsLoaded being false, so a caller
  // can't use IsLoaded to tell whether Load succeeded.
  EXPECT_TRUE(dll.ResolveExports());
  EXPECT_FALSE(dll.IsLoaded()); // nothing is loaded at run time
  EXPECT_TRUE(bcm_standin::calls().empty());
}

TEST_F(DllBcmHostTest, UnloadBeforeLoadOrTwiceIsHarmless)
{
  dll.Unload();
  dll.Unload();
  EXPECT_TRUE(cap.lines().empty());
  EXPECT_TRUE(bcm_standin::calls().empty());
  EXPECT_TRUE(dll.Load());
  dll.Unload();
  dll.Unload();
  // The one line is Load's own; four Unload calls, two before it and two after, added none.
  EXPECT_EQ(cap.lines().size(), 1u);
  EXPECT_TRUE(bcm_standin::calls().empty());
}

TEST_F(DllBcmHostTest, EveryOperationPassesArgumentsAndResultThrough)
{
  // A distinct answer for every operation that has one.
  const std::vector<std::pair<std::string, intmax_t>> results = {
      {"graphics_get_display_size", -7},
      {"vc_tv_hdmi_get_supported_modes_new", 11},
      {"vc_tv_hdmi_power_on_explicit_new", -12},
      {"vc_tv_hdmi_set_property", 13},
      {"vc_tv_get_display_state", 14},
      {"vc_tv_show_info", 15},
      {"vc_gencmd", 16},
      {"vc_dispmanx_display_open", 0xD15},
      {"vc_dispmanx_update_start", 0xAB0},
      {"vc_dispmanx_element_add", 0xE1E},
      {"vc_dispmanx_update_submit_sync", 17},
      {"vc_dispmanx_element_remove", 18},
      {"vc_dispmanx_display_close", 19},
      {"vc_dispmanx_display_get_info", 20},
      {"vc_dispmanx_display_set_background", 21},
      {"vc_tv_hdmi_audio_supported", 22},
  };
  // Answers are keyed by function name and differ from each other, so an operation wired to the
  // wrong library function returns a value its check rejects.
  for (const auto &[name, value] : results)
    bcm_standin::set_result(name, value);

  uint32_t width = 0, height = 0, preferred_mode = 0;
  TV_SUPPORTED_MODE_NEW_T modes[4] = {};
  HDMI_RES_GROUP_T preferred_group = HDMI_RES_GROUP_CEA;
  HDMI_PROPERTY_PARAM_T property = {HDMI_PROPERTY_PIXEL_CLOCK_TYPE, 1, 0};
  TV_DISPLAY_STATE_T tvstate = {};
  char response[32] = {};
  // Source rectangles are in 16.16 fixed point, hence the shift: 640 << 16 is 41943040.
  // Destination rectangles are in whole pixels.
  VC_RECT_T dest = {0, 0, 1280, 720}, src = {0, 0, 640 << 16, 480 << 16};
  VC_DISPMANX_ALPHA_T alpha = {DISPMANX_FLAGS_ALPHA_FIXED_ALL_PIXELS, 255, 0};
  DISPMANX_CLAMP_T clamp = {};
  DISPMANX_MODEINFO_T info = {};
  int cookie = 0;
  // The library would read this text as a format, and %d would then consume an argument that was
  // never passed. The expected record holds it verbatim, which proves the command is not used as
  // the format itself.
  const char *command = "hdmi_status_show 50%d";

  dll.bcm_host_init();
  dll.bcm_host_deinit();
  // 0xBEEF is 48879, which fits 16 unsigned bits but would turn into -16657 in a signed 16-bit
  // parameter.
  EXPECT_EQ(dll.graphics_get_display_size(0xBEEF, &width, &height), -7);
  EXPECT_EQ(dll.vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_DMT, modes, 4, &preferred_group,
                                                   &preferred_mode),
            11);
  EXPECT_EQ(dll.vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_HDMI, HDMI_RES_GROUP_CEA, 0x8000001F),
            -12);
  EXPECT_EQ(dll.vc_tv_hdmi_set_property(&property), 13);
  EXPECT_EQ(dll.vc_tv_get_display_state(&tvstate), 14);
  EXPECT_EQ(dll.vc_tv_show_info(0xFFFFFFFF), 15);
  EXPECT_EQ(dll.vc_gencmd(response, sizeof response, command), 16);
  dll.vc_tv_register_callback(TvCallback, &cookie);
  dll.vc_tv_unregister_callback(TvCallback);
  // &response has the same address as response but another type; only the address is compared.
  dll.vc_cec_register_callback(CecCallback, &response);
  EXPECT_EQ(dll.vc_dispmanx_display_open(0xFFFF0005), 0xD15u);
  EXPECT_EQ(dll.vc_dispmanx_update_start(-3), 0xAB0u);
  // The handles 0x101, 0x202, 0x303 and 0x404 all differ, so two swapped arguments show in the
  // record. The layer is negative to prove that its sign survives.
  EXPECT_EQ(dll.vc_dispmanx_element_add(0x101, 0x202, -2000, &dest, 0x303, &src, 0x404, &alpha,
                                        &clamp, DISPMANX_FLIP_VERT),
            0xE1Eu);
  EXPECT_EQ(dll.vc_dispmanx_update_submit_sync(0x505), 17);
  EXPECT_EQ(dll.vc_dispmanx_element_remove(0x606, 0x707), 18);
  EXPECT_EQ(dll.vc_dispmanx_display_close(0x808), 19);
  EXPECT_EQ(dll.vc_dispmanx_display_get_info(0x909, &info), 20);
  // 0xFE and 0x81 exceed 127, so passing them through a signed 8-bit type would change them.
  EXPECT_EQ(dll.vc_dispmanx_display_set_background(0xA0A, 0xB0B, 0xFE, 0x81, 0x7F), 21);
  EXPECT_EQ(dll.vc_tv_hdmi_audio_supported(2, 8, EDID_AudioSampleRate_e192KHz, 0xFFFFFFFE), 22);

  // Each entry holds the function name, the numeric arguments in order and the text argument,
  // empty where there is none. Entries follow the order of the calls above, so a new call there
  // needs its entry at the same place here.
  const std::vector<Call> expected = {
      {"bcm_host_init", {}, ""},
      {"bcm_host_deinit", {}, ""},
      {"graphics_get_display_size", {0xBEEF, arg(&width), arg(&height)}, ""},
      {"vc_tv_hdmi_get_supported_modes_new",
       {HDMI_RES_GROUP_DMT, arg(modes), 4, arg(&preferred_group), arg(&preferred_mode)},
       ""},
      {"vc_tv_hdmi_power_on_explicit_new", {HDMI_MODE_HDMI, HDMI_RES_GROUP_CEA, 0x8000001F}, ""},
      {"vc_tv_hdmi_set_property", {arg(&property)}, ""},
      {"vc_tv_get_display_state", {arg(&tvstate)}, ""},
      {"vc_tv_show_info", {0xFFFFFFFF}, ""},
      {"vc_gencmd", {arg(response), sizeof response}, "hdmi_status_show 50%d"},
      {"vc_tv_register_callback", {arg(&TvCallback), arg(&cookie)}, ""},
      {"vc_tv_unregister_callback", {arg(&TvCallback)}, ""},
      {"vc_cec_register_callback", {arg(&CecCallback), arg(&response)}, ""},
      {"vc_dispmanx_display_open", {0xFFFF0005}, ""},
      {"vc_dispmanx_update_start", {arg(int32_t(-3))}, ""},
      {"vc_dispmanx_element_add",
       {0x101, 0x202, arg(int32_t(-2000)), arg(&dest), 0x303, arg(&src), 0x404, arg(&alpha),
        arg(&clamp), DISPMANX_FLIP_VERT},
       ""},
      {"vc_dispmanx_update_submit_sync", {0x505}, ""},
      {"vc_dispmanx_element_remove", {0x606, 0x707}, ""},
      {"vc_dispmanx_display_close", {0x808}, ""},
      {"vc_dispmanx_display_get_info", {0x909, arg(&info)}, ""},
      {"vc_dispmanx_display_set_background", {0xA0A, 0xB0B, 0xFE, 0x81, 0x7F}, ""},
      {"vc_tv_hdmi_audio_supported", {2, 8, EDID_AudioSampleRate_e192KHz, 0xFFFFFFFE}, ""},
  };
  const auto calls = bcm_standin::calls();
  // A shorter record must end the test here, because the loop indexes it by the expected length.
  ASSERT_EQ(calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++)
    EXPECT_EQ(calls[i], expected[i]) << "call " << i;
  EXPECT_EQ(bcm_standin::init_count(), 1);
  EXPECT_EQ(bcm_standin::deinit_count(), 1);
  EXPECT_TRUE(cap.lines().empty()); // the operations never log
}

// No answers are preset, so these are the built-in ones: display 0 exists at 1920x1080, display 1
// doesn't, and no HDMI cable is plugged in.
TEST_F(DllBcmHostTest, HeadlessBoardAnswersReachTheCaller)
{
  uint32_t width = 0, height = 0;
  EXPECT_EQ(dll.graphics_get_display_size(0, &width, &height), 0);
  EXPECT_EQ(width, 1920u);
  EXPECT_EQ(height, 1080u);
  // 7 is neither zero nor a real size, so the checks below show that the failing call left both
  // outputs alone.
  width = height = 7;
  EXPECT_EQ(dll.graphics_get_display_size(1, &width, &height), -1);
  EXPECT_EQ(width, 7u);
  EXPECT_EQ(height, 7u);

  // Left uninitialised, so the text comparison holds only if the call writes a terminated string
  // itself.
  char response[32];
  EXPECT_EQ(dll.vc_gencmd(response, sizeof response, "display_power 1"), 0);
  EXPECT_STREQ(response, "display_power=0");

  TV_DISPLAY_STATE_T tvstate = {};
  EXPECT_EQ(dll.vc_tv_get_display_state(&tvstate), 0);
  EXPECT_EQ(tvstate.state, uint32_t(VC_HDMI_UNPLUGGED));

  DISPMANX_DISPLAY_HANDLE_T display = dll.vc_dispmanx_display_open(0);
  DISPMANX_UPDATE_HANDLE_T update = dll.vc_dispmanx_update_start(0);
  EXPECT_NE(display, 0u);
  // Handles are unsigned and display is non-zero, so a greater update handle is also non-zero and
  // distinct. The comparison relies on the display being opened first.
  EXPECT_GT(update, display);
  DISPMANX_MODEINFO_T info = {};
  EXPECT_EQ(dll.vc_dispmanx_display_get_info(display, &info), 0);
  EXPECT_EQ(info.width, 1920);
  EXPECT_EQ(info.height, 1080);
}

} // namespace

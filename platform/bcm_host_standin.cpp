// The bcm_host stand-in: a board with no display attached. Every call is
// recorded for tests; results can be chosen per function.
#include "bcm_host_standin.h"
#include "bcm_host.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

namespace bcm_standin
{
namespace
{

// One instance, shared by the board functions and the test controls. Board calls may come from
// several threads, so access goes through the mutex, which is not recursive: no function may call
// another that locks while holding it.
struct State {
  std::mutex lock;                              ///< guards every field below
  std::vector<Call> calls;                      ///< in call order
  int inits = 0;                                ///< bcm_host_init calls
  int deinits = 0;                              ///< bcm_host_deinit calls
  uint32_t last_handle = 0;                     ///< dispmanx handles count up from 1
  std::map<std::string, std::intmax_t> results; ///< results chosen by tests
  void (*observer)(const char *) = nullptr;     ///< told of each call
};

// Never destroyed: the host's global board object calls into the library
// while statics are being torn down at exit.
State &state()
{
  // Initialisation of a local static is thread-safe, so the first calls may come from two threads
  // at once.
  static State *s = new State;
  return *s;
}

// Records the call and returns the test's chosen result for it, if any,
// otherwise `natural`.
template <typename R>
R record(const char *function, std::vector<std::uintmax_t> args, R natural, std::string text = {})
{
  // Each board function ends here: it works out its natural result, fills its output parameters
  // and then passes the result in. A result chosen by a test therefore replaces the return value
  // only; outputs already written stay.
  State &s = state();
  void (*observer)(const char *);
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // Stored before the observer runs, so an observer that asks for calls() finds this call in the
    // list.
    s.calls.push_back({function, std::move(args), std::move(text)});
    auto it = s.results.find(function);
    // The chosen value is converted to the function's return type: -1 stays -1 for an int function
    // but becomes 0xffffffff for a 32-bit unsigned handle.
    if (it != s.results.end())
      natural = static_cast<R>(it->second);
    observer = s.observer;
  }
  // Called on the caller's thread after the mutex is released, so the observer may use the
  // controls or make further board calls without deadlock. It is told of those nested calls too,
  // so it must not call the board unconditionally.
  if (observer)
    observer(function);
  return natural;
}

void record_void(const char *function, std::vector<std::uintmax_t> args)
{
  // The returned value is discarded, so a result set for a void function has no effect.
  record<int>(function, std::move(args), 0);
}

uint32_t new_handle()
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Displays, updates and elements draw from one counter: opening a display, starting an update
  // and adding an element after a reset yields 1, 2 and 3. A handle of one kind thus does not
  // equal one of another kind.
  return ++s.last_handle;
}

} // namespace

void reset()
{
  // Returns to the starting condition, including chosen results and the observer. Handles start
  // again from 1, so one obtained before the reset can equal a new one.
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.calls.clear();
  s.inits = 0;
  s.deinits = 0;
  s.last_handle = 0;
  s.results.clear();
  s.observer = nullptr;
}

std::vector<Call> calls()
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Returns a copy, so a test can go through it while other threads keep recording.
  return s.calls;
}

int init_count()
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.inits;
}

int deinit_count()
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.deinits;
}

void set_result(const std::string &function, std::intmax_t result)
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // The key must match the name the function passes to record, otherwise it is never looked up.
  // The result applies to every later call until it is replaced or reset() clears it.
  s.results[function] = result;
}

void set_observer(void (*observer)(const char *function))
{
  State &s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  // Null turns observation off. A call that has already copied the old pointer may still invoke it
  // after this returns.
  s.observer = observer;
}

} // namespace bcm_standin

using bcm_standin::arg;
using bcm_standin::record;
using bcm_standin::record_void;

namespace
{
constexpr uint32_t kWidth = 1920; // the firmware's framebuffer on a headless board
constexpr uint32_t kHeight = 1080;
} // namespace

void bcm_host_init(void)
{
  {
    // The inner block releases the mutex before record_void locks it again; holding it across that
    // call would deadlock. The count is raised first, so an observer told of this call already
    // sees it in init_count().
    bcm_standin::State &s = bcm_standin::state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.inits++;
  }
  record_void("bcm_host_init", {});
}

void bcm_host_deinit(void)
{
  {
    // Counted in its own block for the same reason as in bcm_host_init. Nothing checks that an
    // init came before.
    bcm_standin::State &s = bcm_standin::state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.deinits++;
  }
  record_void("bcm_host_deinit", {});
}

int32_t graphics_get_display_size(const uint16_t display_number, uint32_t *width, uint32_t *height)
{
  // Only display 0 exists: any other number returns -1 and leaves width and height untouched. For
  // display 0 the size is written even when a test has chosen a failing result.
  int32_t rc = -1;
  if (display_number == 0) {
    if (width)
      *width = kWidth;
    if (height)
      *height = kHeight;
    rc = 0;
  }
  return record<int32_t>("graphics_get_display_size",
                         {arg(display_number), arg(width), arg(height)}, rc);
}

int vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_T group,
                                       TV_SUPPORTED_MODE_NEW_T *supported_modes,
                                       uint32_t max_supported_modes,
                                       HDMI_RES_GROUP_T *preferred_group, uint32_t *preferred_mode)
{
  // Nothing is plugged in: no modes and no preference.
  if (preferred_group)
    *preferred_group = HDMI_RES_GROUP_INVALID;
  if (preferred_mode)
    *preferred_mode = 0;
  // The 0 is the number of modes. supported_modes is never written, so a test that chooses a
  // result of 3 must not expect three entries in the array.
  return record<int>("vc_tv_hdmi_get_supported_modes_new",
                     {arg(group), arg(supported_modes), arg(max_supported_modes),
                      arg(preferred_group), arg(preferred_mode)},
                     0);
}

int vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_T mode, HDMI_RES_GROUP_T group, uint32_t code)
{
  return record<int>("vc_tv_hdmi_power_on_explicit_new", {arg(mode), arg(group), arg(code)}, 0);
}

int vc_tv_hdmi_set_property(const HDMI_PROPERTY_PARAM_T *property)
{
  return record<int>("vc_tv_hdmi_set_property", {arg(property)}, 0);
}

int vc_tv_get_display_state(TV_DISPLAY_STATE_T *tvstate)
{
  // The whole structure is assigned, so nothing the caller had in it before survives.
  if (tvstate)
    *tvstate = TV_DISPLAY_STATE_T{VC_HDMI_UNPLUGGED, 0, 0, 0, 0, HDMI_RES_GROUP_INVALID, 0};
  return record<int>("vc_tv_get_display_state", {arg(tvstate)}, 0);
}

int vc_tv_show_info(uint32_t show)
{
  return record<int>("vc_tv_show_info", {arg(show)}, 0);
}

int vc_tv_hdmi_audio_supported(uint32_t audio_format, uint32_t num_channels,
                               EDID_AudioSampleRate fs, uint32_t bitrate)
{
  // No display, so no audio format is supported (0 would mean supported).
  return record<int>("vc_tv_hdmi_audio_supported",
                     {arg(audio_format), arg(num_channels), arg(fs), arg(bitrate)}, -1);
}

void vc_tv_register_callback(TVSERVICE_CALLBACK_T callback, void *callback_data)
{
  // The callback is recorded but not kept for calling, so no display event is ever raised from
  // here.
  record_void("vc_tv_register_callback", {arg(callback), arg(callback_data)});
}

void vc_tv_unregister_callback(TVSERVICE_CALLBACK_T callback)
{
  record_void("vc_tv_unregister_callback", {arg(callback)});
}

void vc_cec_register_callback(CECSERVICE_CALLBACK_T callback, void *callback_data)
{
  // As with the display callback, registration only leaves a record and no CEC event follows.
  record_void("vc_cec_register_callback", {arg(callback), arg(callback_data)});
}

int vc_gencmd(char *response, int maxlen, const char *format, ...)
{
  std::string command;
  va_list ap, again;
  va_start(ap, format);
  // The first vsnprintf uses up ap, so the second pass needs its own copy.
  va_copy(again, ap);
  // A pass without a buffer only measures. For "get_config int" it returns 14, so the string grows
  // to 15 to hold the terminating NUL and is then cut back to 14.
  int n = vsnprintf(nullptr, 0, format, ap);
  if (n > 0) {
    command.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&command[0], command.size(), format, again);
    command.resize(static_cast<size_t>(n));
  }
  va_end(again);
  va_end(ap);
  // Answers "<command name>=0", as the board does for its setting queries.
  if (response && maxlen > 0)
    snprintf(response, static_cast<size_t>(maxlen), "%s=0",
             command.substr(0, command.find(' ')).c_str());
  // The full command goes into the record as text, because the answer keeps only its first word:
  // "get_config int" is answered "get_config=0". A command without a space is echoed whole, and
  // snprintf cuts the answer to fit maxlen.
  return record<int>("vc_gencmd", {arg(response), arg(maxlen)}, 0, command);
}

DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device)
{
  // The handle is drawn before record runs, so it is used up even when a test chooses another
  // result: with 0 chosen for the first open, the next handle is still 2.
  return record<DISPMANX_DISPLAY_HANDLE_T>("vc_dispmanx_display_open", {arg(device)},
                                           bcm_standin::new_handle());
}

DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority)
{
  return record<DISPMANX_UPDATE_HANDLE_T>("vc_dispmanx_update_start", {arg(priority)},
                                          bcm_standin::new_handle());
}

DISPMANX_ELEMENT_HANDLE_T
vc_dispmanx_element_add(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display,
                        int32_t layer, const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src,
                        const VC_RECT_T *src_rect, DISPMANX_PROTECTION_T protection,
                        VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
                        DISPMANX_TRANSFORM_T transform)
{
  // Neither the update nor the display is checked against handles given out earlier; both are only
  // recorded.
  return record<DISPMANX_ELEMENT_HANDLE_T>("vc_dispmanx_element_add",
                                           {arg(update), arg(display), arg(layer), arg(dest_rect),
                                            arg(src), arg(src_rect), arg(protection), arg(alpha),
                                            arg(clamp), arg(transform)},
                                           bcm_standin::new_handle());
}

int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update)
{
  return record<int>("vc_dispmanx_update_submit_sync", {arg(update)}, 0);
}

int vc_dispmanx_element_remove(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_ELEMENT_HANDLE_T element)
{
  // Succeeds for any handle, even one already removed; a test finds such misuse by comparing the
  // recorded arguments.
  return record<int>("vc_dispmanx_element_remove", {arg(update), arg(element)}, 0);
}

int vc_dispmanx_display_close(DISPMANX_DISPLAY_HANDLE_T display)
{
  return record<int>("vc_dispmanx_display_close", {arg(display)}, 0);
}

int vc_dispmanx_display_get_info(DISPMANX_DISPLAY_HANDLE_T display, DISPMANX_MODEINFO_T *pinfo)
{
  // Uses the same constants as graphics_get_display_size, so both queries agree on the size. Any
  // display handle gets this answer.
  if (pinfo)
    *pinfo = DISPMANX_MODEINFO_T{static_cast<int32_t>(kWidth), static_cast<int32_t>(kHeight),
                                 DISPMANX_NO_ROTATE, 0, 0};
  return record<int>("vc_dispmanx_display_get_info", {arg(display), arg(pinfo)}, 0);
}

int vc_dispmanx_display_set_background(DISPMANX_UPDATE_HANDLE_T update,
                                       DISPMANX_DISPLAY_HANDLE_T display, uint8_t red,
                                       uint8_t green, uint8_t blue)
{
  return record<int>("vc_dispmanx_display_set_background",
                     {arg(update), arg(display), arg(red), arg(green), arg(blue)}, 0);
}

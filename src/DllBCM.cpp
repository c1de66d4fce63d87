/*
 * Puts the Raspberry Pi's host library (display, HDMI, CEC and firmware commands) behind the
 * methods of one class. The library is linked directly, so the loading steps have nothing to look
 * up and report success. No method keeps state or checks a result: return values and output
 * pointers pass straight between caller and library, and the caller has to keep the order of calls
 * the library needs, with bcm_host_init before the rest.
 */
#include "DllBCM.h"

#include "Log.h"

// Every operation calls the library function of the same name (qualified, so
// that it does not resolve to the member itself) with its arguments as given.

bool DllBcmHost::Load()
{
  CLog::MyLog("./DllBCM", "Load", __LINE__, 0, "DllBcm: Using omx system library");
  return true;
}

// Nothing was opened by Load, so there is nothing to release.
void DllBcmHost::Unload() {}

bool DllBcmHost::ResolveExports()
{
  // The linker has already bound the functions, so this cannot fail at run time.
  return true;
}

void DllBcmHost::bcm_host_init()
{
  ::bcm_host_init();
}

void DllBcmHost::bcm_host_deinit()
{
  ::bcm_host_deinit();
}

int32_t DllBcmHost::graphics_get_display_size(uint16_t display_number, uint32_t *width,
                                              uint32_t *height)
{
  return ::graphics_get_display_size(display_number, width, height);
}

// supported_modes must have room for max_supported_modes entries; the preferred group and mode
// come back through the last two pointers.
int DllBcmHost::vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_T group,
                                                   TV_SUPPORTED_MODE_NEW_T *supported_modes,
                                                   uint32_t max_supported_modes,
                                                   HDMI_RES_GROUP_T *preferred_group,
                                                   uint32_t *preferred_mode)
{
  return ::vc_tv_hdmi_get_supported_modes_new(group, supported_modes, max_supported_modes,
                                              preferred_group, preferred_mode);
}

// The code means something only together with its group: 16 is 1080p at 60 Hz in the CEA group but
// 1024x768 at 60 Hz in DMT.
int DllBcmHost::vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_T mode, HDMI_RES_GROUP_T group,
                                                 uint32_t code)
{
  return ::vc_tv_hdmi_power_on_explicit_new(mode, group, code);
}

int DllBcmHost::vc_tv_hdmi_set_property(const HDMI_PROPERTY_PARAM_T *property)
{
  return ::vc_tv_hdmi_set_property(property);
}

int DllBcmHost::vc_tv_get_display_state(TV_DISPLAY_STATE_T *tvstate)
{
  return ::vc_tv_get_display_state(tvstate);
}

int DllBcmHost::vc_tv_show_info(uint32_t show)
{
  return ::vc_tv_show_info(show);
}

// The reply is written to response, so maxlen must not exceed the size of that buffer.
int DllBcmHost::vc_gencmd(char *response, int maxlen, const char *string)
{
  // The library takes a printf format: hand the command over as an argument
  // so that a '%' in it reaches the board as written.
  return ::vc_gencmd(response, maxlen, "%s", string);
}

// The library hands callback_data back with each notification, from a thread of its own, so what
// it points to must outlive the registration.
void DllBcmHost::vc_tv_register_callback(TVSERVICE_CALLBACK_T callback, void *callback_data)
{
  ::vc_tv_register_callback(callback, callback_data);
}

// The registration is found by the function alone; callback_data plays no part.
void DllBcmHost::vc_tv_unregister_callback(TVSERVICE_CALLBACK_T callback)
{
  ::vc_tv_unregister_callback(callback);
}

void DllBcmHost::vc_cec_register_callback(CECSERVICE_CALLBACK_T callback, void *callback_data)
{
  ::vc_cec_register_callback(callback, callback_data);
}

DISPMANX_DISPLAY_HANDLE_T DllBcmHost::vc_dispmanx_display_open(uint32_t device)
{
  return ::vc_dispmanx_display_open(device);
}

// Opens a batch of changes: elements are added or removed under the returned handle, and nothing
// shows until that handle is submitted.
DISPMANX_UPDATE_HANDLE_T DllBcmHost::vc_dispmanx_update_start(int32_t priority)
{
  return ::vc_dispmanx_update_start(priority);
}

// dest_rect is in pixels but src_rect is in 16.16 fixed point: a source width of 1920 is passed as
// 1920 << 16, or 125829120.
DISPMANX_ELEMENT_HANDLE_T DllBcmHost::vc_dispmanx_element_add(
    DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display, int32_t layer,
    const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src, const VC_RECT_T *src_rect,
    DISPMANX_PROTECTION_T protection, VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
    DISPMANX_TRANSFORM_T transform)
{
  return ::vc_dispmanx_element_add(update, display, layer, dest_rect, src, src_rect, protection,
                                   alpha, clamp, transform);
}

// Blocks until the changes are on the screen; the update handle is used up by this and a further
// change needs a new one.
int DllBcmHost::vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update)
{
  return ::vc_dispmanx_update_submit_sync(update);
}

// Removal is part of an update too, so it takes effect with the submit; the display should be
// closed after that.
int DllBcmHost::vc_dispmanx_element_remove(DISPMANX_UPDATE_HANDLE_T update,
                                           DISPMANX_ELEMENT_HANDLE_T element)
{
  return ::vc_dispmanx_element_remove(update, element);
}

int DllBcmHost::vc_dispmanx_display_close(DISPMANX_DISPLAY_HANDLE_T display)
{
  return ::vc_dispmanx_display_close(display);
}

int DllBcmHost::vc_dispmanx_display_get_info(DISPMANX_DISPLAY_HANDLE_T display,
                                             DISPMANX_MODEINFO_T *pinfo)
{
  return ::vc_dispmanx_display_get_info(display, pinfo);
}

int DllBcmHost::vc_dispmanx_display_set_background(DISPMANX_UPDATE_HANDLE_T update,
                                                   DISPMANX_DISPLAY_HANDLE_T display, uint8_t red,
                                                   uint8_t green, uint8_t blue)
{
  return ::vc_dispmanx_display_set_background(update, display, red, green, blue);
}

// The result is not a yes or no: 0 means supported, and other values are flags for what the sink
// lacks.
int DllBcmHost::vc_tv_hdmi_audio_supported(uint32_t audio_format, uint32_t num_channels,
                                           EDID_AudioSampleRate fs, uint32_t bitrate)
{
  return ::vc_tv_hdmi_audio_supported(audio_format, num_channels, fs, bitrate);
}

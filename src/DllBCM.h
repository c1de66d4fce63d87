/*
 * Gives the player the GPU host library's display, HDMI, CEC and compositor functions as methods
 * of an object. An abstract class fixes the signatures, and a concrete class joins them to the
 * load and unload steps of DllDynamic. CHostboard creates one such object and drives its life:
 * Load, then bcm_host_init, later bcm_host_deinit, then Unload. Screen changes go through a
 * transaction: an update handle is obtained first, passed to each change and submitted at the end.
 */
#pragma once
// The board's GPU host library behind one virtual operation per function.
// The library is linked into the program, so Load only reports that.
#include <bcm_host.h>

#include "DynamicDll.h"

// Every operation is pure, so DllBcmHost cannot be instantiated until it overrides them all. A new
// operation therefore has to be declared in both classes, and override makes the compiler reject
// signatures that differ.
class DllBcmHostInterface
{
public:
  virtual ~DllBcmHostInterface() {}
  virtual void bcm_host_init() = 0;
  virtual void bcm_host_deinit() = 0;
  // The size comes back in pixels through width and height; a negative result means failure, so
  // check it before using them.
  virtual int32_t graphics_get_display_size(uint16_t display_number, uint32_t *width,
                                            uint32_t *height) = 0;
  virtual int vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_T group,
                                                 TV_SUPPORTED_MODE_NEW_T *supported_modes,
                                                 uint32_t max_supported_modes,
                                                 HDMI_RES_GROUP_T *preferred_group,
                                                 uint32_t *preferred_mode) = 0;
  virtual int vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_T mode, HDMI_RES_GROUP_T group,
                                               uint32_t code) = 0;
  virtual int vc_tv_hdmi_set_property(const HDMI_PROPERTY_PARAM_T *property) = 0;
  virtual int vc_tv_get_display_state(TV_DISPLAY_STATE_T *tvstate) = 0;
  virtual int vc_tv_show_info(uint32_t show) = 0;
  virtual int vc_gencmd(char *response, int maxlen, const char *string) = 0;
  virtual void vc_tv_register_callback(TVSERVICE_CALLBACK_T callback, void *callback_data) = 0;
  // Takes the function pointer alone: the callback_data given at registration plays no part in
  // finding the entry to remove.
  virtual void vc_tv_unregister_callback(TVSERVICE_CALLBACK_T callback) = 0;
  // This interface has no matching unregister for CEC, so whatever callback_data points to must
  // stay valid for as long as CEC callbacks can arrive.
  virtual void vc_cec_register_callback(CECSERVICE_CALLBACK_T callback, void *callback_data) = 0;
  virtual DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device) = 0;
  virtual DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority) = 0;
  // The two rectangles use different units: dest_rect is in whole pixels, src_rect in 16.16 fixed
  // point. A source width of 1920 pixels is passed as 1920 << 16, which is 125829120.
  virtual DISPMANX_ELEMENT_HANDLE_T
  vc_dispmanx_element_add(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display,
                          int32_t layer, const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src,
                          const VC_RECT_T *src_rect, DISPMANX_PROTECTION_T protection,
                          VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
                          DISPMANX_TRANSFORM_T transform) = 0;
  // Additions, removals and background changes made with this handle appear together once it is
  // submitted; the call blocks until the update has been applied.
  virtual int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update) = 0;
  virtual int vc_dispmanx_element_remove(DISPMANX_UPDATE_HANDLE_T update,
                                         DISPMANX_ELEMENT_HANDLE_T element) = 0;
  virtual int vc_dispmanx_display_close(DISPMANX_DISPLAY_HANDLE_T display) = 0;
  virtual int vc_dispmanx_display_get_info(DISPMANX_DISPLAY_HANDLE_T display,
                                           DISPMANX_MODEINFO_T *pinfo) = 0;
  virtual int vc_dispmanx_display_set_background(DISPMANX_UPDATE_HANDLE_T update,
                                                 DISPMANX_DISPLAY_HANDLE_T display, uint8_t red,
                                                 uint8_t green, uint8_t blue) = 0;
  // Zero means the format is supported; any other value is a set of flags telling what is not, so
  // the result must not be read as a boolean yes.
  virtual int vc_tv_hdmi_audio_supported(uint32_t audio_format, uint32_t num_channels,
                                         EDID_AudioSampleRate fs, uint32_t bitrate) = 0;
};

// The interface base is private: callers use the operations through a
// DllBcmHost, never by converting to the interface.
class DllBcmHost : public DllDynamic, DllBcmHostInterface
{
public:
  // CHostboard::Initialize calls bcm_host_init only if this returns true; the inherited version
  // returns false and would stop the start-up there.
  bool Load() override;
  void Unload() override;
  bool ResolveExports() override;

  // The methods share their names with the library's global functions, so a body must call
  // ::bcm_host_init with the leading colons; the bare name would find the method itself and
  // recurse.
  void bcm_host_init() override;
  // CHostboard calls this even when Load failed, and again from its destructor, so it has to
  // tolerate calls without a matching init.
  void bcm_host_deinit() override;
  int32_t graphics_get_display_size(uint16_t display_number, uint32_t *width,
                                    uint32_t *height) override;
  int vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_T group,
                                         TV_SUPPORTED_MODE_NEW_T *supported_modes,
                                         uint32_t max_supported_modes,
                                         HDMI_RES_GROUP_T *preferred_group,
                                         uint32_t *preferred_mode) override;
  int vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_T mode, HDMI_RES_GROUP_T group,
                                       uint32_t code) override;
  int vc_tv_hdmi_set_property(const HDMI_PROPERTY_PARAM_T *property) override;
  int vc_tv_get_display_state(TV_DISPLAY_STATE_T *tvstate) override;
  int vc_tv_show_info(uint32_t show) override;
  int vc_gencmd(char *response, int maxlen, const char *string) override;
  void vc_tv_register_callback(TVSERVICE_CALLBACK_T callback, void *callback_data) override;
  void vc_tv_unregister_callback(TVSERVICE_CALLBACK_T callback) override;
  void vc_cec_register_callback(CECSERVICE_CALLBACK_T callback, void *callback_data) override;
  DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device) override;
  DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority) override;
  DISPMANX_ELEMENT_HANDLE_T
  vc_dispmanx_element_add(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display,
                          int32_t layer, const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src,
                          const VC_RECT_T *src_rect, DISPMANX_PROTECTION_T protection,
                          VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
                          DISPMANX_TRANSFORM_T transform) override;
  int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update) override;
  int vc_dispmanx_element_remove(DISPMANX_UPDATE_HANDLE_T update,
                                 DISPMANX_ELEMENT_HANDLE_T element) override;
  int vc_dispmanx_display_close(DISPMANX_DISPLAY_HANDLE_T display) override;
  int vc_dispmanx_display_get_info(DISPMANX_DISPLAY_HANDLE_T display,
                                   DISPMANX_MODEINFO_T *pinfo) override;
  int vc_dispmanx_display_set_background(DISPMANX_UPDATE_HANDLE_T update,
                                         DISPMANX_DISPLAY_HANDLE_T display, uint8_t red,
                                         uint8_t green, uint8_t blue) override;
  int vc_tv_hdmi_audio_supported(uint32_t audio_format, uint32_t num_channels,
                                 EDID_AudioSampleRate fs, uint32_t bitrate) override;
};

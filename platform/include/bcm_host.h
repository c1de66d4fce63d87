#pragma once
// Stand-in for the board's GPU host library, used where the real one is not
// installed. Same function names and signatures; the types carry only what
// those functions take. Bodies behave like a board with no display attached.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* HDMI resolution groups. */
typedef enum {
  HDMI_RES_GROUP_INVALID = 0,
  HDMI_RES_GROUP_CEA = 1, /* television modes */
  HDMI_RES_GROUP_DMT = 2, /* monitor modes */
} HDMI_RES_GROUP_T;

/* Output modes for powering the HDMI port. */
typedef enum {
  HDMI_MODE_OFF = 0,
  HDMI_MODE_DVI = 1,
  HDMI_MODE_HDMI = 2,
  HDMI_MODE_3D = 3,
} HDMI_MODE_T;

/* One mode a display supports. */
typedef struct {
  uint32_t scan_mode; /* 0 progressive, 1 interlaced */
  uint32_t native;    /* non-zero for the display's native mode */
  HDMI_RES_GROUP_T group;
  uint32_t code;       /* mode number within the group */
  uint32_t pixel_freq; /* Hz */
  uint16_t width;
  uint16_t height;
  uint16_t frame_rate; /* Hz */
  uint16_t aspect_ratio;
} TV_SUPPORTED_MODE_NEW_T;

/* HDMI properties that can be set. */
typedef enum {
  HDMI_PROPERTY_PIXEL_ENCODING = 0,
  HDMI_PROPERTY_PIXEL_CLOCK_TYPE = 1,
  HDMI_PROPERTY_CONTENT_TYPE = 2,
  HDMI_PROPERTY_FUZZY_MATCH = 3,
  HDMI_PROPERTY_3D_STRUCTURE = 4,
} HDMI_PROPERTY_T;

typedef struct {
  HDMI_PROPERTY_T property;
  uint32_t param1;
  uint32_t param2;
} HDMI_PROPERTY_PARAM_T;

/* Bits of TV_DISPLAY_STATE_T.state. */
typedef enum {
  VC_HDMI_UNPLUGGED = 1 << 0,
  VC_HDMI_ATTACHED = 1 << 1,
  VC_HDMI_DVI = 1 << 2,
  VC_HDMI_HDMI = 1 << 3,
} VC_HDMI_STATE_T;

typedef struct {
  uint32_t state; /* VC_HDMI_STATE_T bits */
  uint32_t width;
  uint32_t height;
  uint32_t frame_rate;
  uint32_t scan_mode;
  HDMI_RES_GROUP_T group;
  uint32_t mode;
} TV_DISPLAY_STATE_T;

/* Display and CEC notifications: the data given at registration, the reason
   and its parameters. */
typedef void (*TVSERVICE_CALLBACK_T)(void *callback_data, uint32_t reason, uint32_t param1,
                                     uint32_t param2);
typedef void (*CECSERVICE_CALLBACK_T)(void *callback_data, uint32_t reason, uint32_t param1,
                                      uint32_t param2, uint32_t param3, uint32_t param4);

/* Display manager handles; 0 is never a valid handle. */
typedef uint32_t DISPMANX_DISPLAY_HANDLE_T;
typedef uint32_t DISPMANX_UPDATE_HANDLE_T;
typedef uint32_t DISPMANX_ELEMENT_HANDLE_T;
typedef uint32_t DISPMANX_RESOURCE_HANDLE_T;

typedef uint32_t DISPMANX_PROTECTION_T;
#define DISPMANX_PROTECTION_NONE 0u

typedef struct {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
} VC_RECT_T;

typedef enum {
  DISPMANX_FLAGS_ALPHA_FROM_SOURCE = 0,
  DISPMANX_FLAGS_ALPHA_FIXED_ALL_PIXELS = 1,
} DISPMANX_FLAGS_ALPHA_T;

typedef struct {
  DISPMANX_FLAGS_ALPHA_T flags;
  uint32_t opacity; /* 0 transparent to 255 opaque */
  DISPMANX_RESOURCE_HANDLE_T mask;
} VC_DISPMANX_ALPHA_T;

typedef enum {
  DISPMANX_FLAGS_CLAMP_NONE = 0,
  DISPMANX_FLAGS_CLAMP_LUMA_TRANSPARENT = 1,
} DISPMANX_FLAGS_CLAMP_T;

typedef struct {
  DISPMANX_FLAGS_CLAMP_T mode;
  uint32_t key_mask;
  uint32_t key_value;
  uint32_t replace_value;
} DISPMANX_CLAMP_T;

typedef enum {
  DISPMANX_NO_ROTATE = 0,
  DISPMANX_ROTATE_90 = 1,
  DISPMANX_ROTATE_180 = 2,
  DISPMANX_ROTATE_270 = 3,
  DISPMANX_FLIP_HRIZ = 1 << 16,
  DISPMANX_FLIP_VERT = 1 << 17,
} DISPMANX_TRANSFORM_T;

typedef struct {
  int32_t width;
  int32_t height;
  DISPMANX_TRANSFORM_T transform;
  uint32_t input_format;
  uint32_t display_num;
} DISPMANX_MODEINFO_T;

/* Sample rates a display's audio may support, as a bit set. */
typedef enum {
  EDID_AudioSampleRate_eReferToHeader = 0,
  EDID_AudioSampleRate_e32KHz = 1 << 0,
  EDID_AudioSampleRate_e44KHz = 1 << 1,
  EDID_AudioSampleRate_e48KHz = 1 << 2,
  EDID_AudioSampleRate_e88KHz = 1 << 3,
  EDID_AudioSampleRate_e96KHz = 1 << 4,
  EDID_AudioSampleRate_e176KHz = 1 << 5,
  EDID_AudioSampleRate_e192KHz = 1 << 6,
} EDID_AudioSampleRate;

void bcm_host_init(void);
void bcm_host_deinit(void);
int32_t graphics_get_display_size(const uint16_t display_number, uint32_t *width, uint32_t *height);

int vc_tv_hdmi_get_supported_modes_new(HDMI_RES_GROUP_T group,
                                       TV_SUPPORTED_MODE_NEW_T *supported_modes,
                                       uint32_t max_supported_modes,
                                       HDMI_RES_GROUP_T *preferred_group, uint32_t *preferred_mode);
int vc_tv_hdmi_power_on_explicit_new(HDMI_MODE_T mode, HDMI_RES_GROUP_T group, uint32_t code);
int vc_tv_hdmi_set_property(const HDMI_PROPERTY_PARAM_T *property);
int vc_tv_get_display_state(TV_DISPLAY_STATE_T *tvstate);
int vc_tv_show_info(uint32_t show);
int vc_tv_hdmi_audio_supported(uint32_t audio_format, uint32_t num_channels,
                               EDID_AudioSampleRate fs, uint32_t bitrate);
void vc_tv_register_callback(TVSERVICE_CALLBACK_T callback, void *callback_data);
void vc_tv_unregister_callback(TVSERVICE_CALLBACK_T callback);
void vc_cec_register_callback(CECSERVICE_CALLBACK_T callback, void *callback_data);

/* The command is a printf format, as on the board. */
int vc_gencmd(char *response, int maxlen, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

DISPMANX_DISPLAY_HANDLE_T vc_dispmanx_display_open(uint32_t device);
DISPMANX_UPDATE_HANDLE_T vc_dispmanx_update_start(int32_t priority);
DISPMANX_ELEMENT_HANDLE_T
vc_dispmanx_element_add(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_DISPLAY_HANDLE_T display,
                        int32_t layer, const VC_RECT_T *dest_rect, DISPMANX_RESOURCE_HANDLE_T src,
                        const VC_RECT_T *src_rect, DISPMANX_PROTECTION_T protection,
                        VC_DISPMANX_ALPHA_T *alpha, DISPMANX_CLAMP_T *clamp,
                        DISPMANX_TRANSFORM_T transform);
int vc_dispmanx_update_submit_sync(DISPMANX_UPDATE_HANDLE_T update);
int vc_dispmanx_element_remove(DISPMANX_UPDATE_HANDLE_T update, DISPMANX_ELEMENT_HANDLE_T element);
int vc_dispmanx_display_close(DISPMANX_DISPLAY_HANDLE_T display);
int vc_dispmanx_display_get_info(DISPMANX_DISPLAY_HANDLE_T display, DISPMANX_MODEINFO_T *pinfo);
int vc_dispmanx_display_set_background(DISPMANX_UPDATE_HANDLE_T update,
                                       DISPMANX_DISPLAY_HANDLE_T display, uint8_t red,
                                       uint8_t green, uint8_t blue);

#ifdef __cplusplus
}
#endif

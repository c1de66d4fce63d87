#pragma once
// Calls made the way a C client makes them: index and command values are
// plain 32-bit integers, vendor ranges beyond the C++ enumerations included
// (C++ code cannot hold such a value in the enumeration type).
#include "linux/OMXHeaders.h"

#ifdef __cplusplus
extern "C" {
#endif

OMX_ERRORTYPE vendor_get_parameter(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data);
OMX_ERRORTYPE vendor_set_parameter(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data);
OMX_ERRORTYPE vendor_get_config(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data);
OMX_ERRORTYPE vendor_set_config(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data);
OMX_ERRORTYPE vendor_send_command(OMX_HANDLETYPE h, OMX_U32 cmd, OMX_U32 param);

#ifdef __cplusplus
}
#endif

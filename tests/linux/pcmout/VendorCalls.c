/*
 * Forwards each call through the function pointers in the component structure that the handle
 * points to, casts the plain integer to the OMX enumeration on the way, and returns the
 * component's result unchanged.
 */
#include "VendorCalls.h"

/* In C an enumeration holds any value of its compatible integer type. */

static OMX_COMPONENTTYPE *component(OMX_HANDLETYPE h)
{
  return (OMX_COMPONENTTYPE *)h;
}

OMX_ERRORTYPE vendor_get_parameter(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data)
{
  return component(h)->GetParameter(h, (OMX_INDEXTYPE)index, data);
}

OMX_ERRORTYPE vendor_set_parameter(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data)
{
  return component(h)->SetParameter(h, (OMX_INDEXTYPE)index, data);
}

OMX_ERRORTYPE vendor_get_config(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data)
{
  return component(h)->GetConfig(h, (OMX_INDEXTYPE)index, data);
}

OMX_ERRORTYPE vendor_set_config(OMX_HANDLETYPE h, OMX_U32 index, OMX_PTR data)
{
  return component(h)->SetConfig(h, (OMX_INDEXTYPE)index, data);
}

OMX_ERRORTYPE vendor_send_command(OMX_HANDLETYPE h, OMX_U32 cmd, OMX_U32 param)
{
  /* The command data pointer is null, so this suits only commands that carry no data. */
  return component(h)->SendCommand(h, (OMX_COMMANDTYPE)cmd, param, 0);
}

#pragma once
// The one way modules include the OpenMAX IL 1.1.2 headers: with the
// two-word OMX_TICKS, plus the board vendor's extensions.
#ifndef OMX_SKIP64BIT
#define OMX_SKIP64BIT
#endif

#include <OMX_Audio.h>
#include <OMX_Component.h>
#include <OMX_Core.h>
#include <OMX_Index.h>
#include <OMX_Other.h>
#include <OMX_Types.h>

#include "linux/OMXBrcmExt.h"

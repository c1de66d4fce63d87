#pragma once
// The IL structures as the board's components lay them out. A header of a
// different configuration (64-bit ticks, say) would make the render component
// misread every buffer and clock record, so the board build refuses it.
#include "linux/OMXHeaders.h"

// The sizes below are those of the 32-bit board, where OMX_U32 and pointers
// are four bytes (on a 64-bit build machine OMX_U32 is an unsigned long).
#define PM_ON_BOARD_ABI (sizeof(void *) == 4)

static_assert(!PM_ON_BOARD_ABI || (sizeof(OMX_TICKS) == 8 && alignof(OMX_TICKS) == 4),
              "OMX_TICKS must be the two-word form");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_BUFFERHEADERTYPE) == 72, "OMX_BUFFERHEADERTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_COMPONENTTYPE) == 88, "OMX_COMPONENTTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_PARAM_PORTDEFINITIONTYPE) == 96, "OMX_PARAM_PORTDEFINITIONTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_PORT_PARAM_TYPE) == 16, "OMX_PORT_PARAM_TYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_TIME_CONFIG_TIMESTAMPTYPE) == 20, "OMX_TIME_CONFIG_TIMESTAMPTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_PARAM_BUFFERSUPPLIERTYPE) == 16, "OMX_PARAM_BUFFERSUPPLIERTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_AUDIO_PARAM_PCMMODETYPE) == 104, "OMX_AUDIO_PARAM_PCMMODETYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_PARAM_U32TYPE) == 16, "OMX_PARAM_U32TYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_CONFIG_BOOLEANTYPE) == 12, "OMX_CONFIG_BOOLEANTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_CONFIG_BRCMAUDIODESTINATIONTYPE) == 24, "OMX_CONFIG_BRCMAUDIODESTINATIONTYPE");
static_assert(!PM_ON_BOARD_ABI || sizeof(OMX_TIME_MEDIATIMETYPE) == 48, "OMX_TIME_MEDIATIMETYPE");

#undef PM_ON_BOARD_ABI

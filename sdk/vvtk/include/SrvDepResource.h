#pragma once
// The IP camera vendor's resource library: the media modes it supports.
#include <cstdint>

#include "VvtkCall.h"

#if defined(SRVDEPRESOURCE_BUILD)
#define SRVDEPRESOURCE_API VVTK_EXPORT
#else
#define SRVDEPRESOURCE_API VVTK_IMPORT
#endif

// *list receives an array of *count friendly names, freed with
// SrvDepResource_FreeFriendlyNameList.
SRVDEPRESOURCE_API int32_t VVTK_CALL SrvDepResource_EnumerateSupportingMode(char*** list, uint32_t* count);
// Frees a list from SrvDepResource_EnumerateSupportingMode and sets *list to null.
SRVDEPRESOURCE_API int32_t VVTK_CALL SrvDepResource_FreeFriendlyNameList(char*** list);

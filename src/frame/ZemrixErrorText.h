#pragma once
// Short English meanings of the codes the library reports (ErrorCodes.h),
// for hosts to show. The texts are static: never null, never freed.
#include "frame/ZemrixApi.h"

// The meaning of `code` whatever the device; 0 is "success", a code the
// library never reports is "unknown error".
extern "C" ZEMRIX_API const char* ZemrixErrorText(int code);

// The meaning of `code` as a camera of `deviceType` (the type given to
// OpenCamera, any letter case) reports it; ZemrixErrorText's where the type
// has no wording of its own or is null.
extern "C" ZEMRIX_API const char* ZemrixDeviceErrorText(const char* deviceType, int code);

#pragma once
// Calling convention and export marking of the IP camera vendor's libraries
// (ServerUtl, DataBroker, SrvDepResource). Each library defines its own
// *_BUILD macro while it is compiled, so it exports what the others import.

#if defined(_WIN32)
#define VVTK_CALL __stdcall
#define VVTK_EXPORT __declspec(dllexport)
#define VVTK_IMPORT __declspec(dllimport)
#else
#define VVTK_CALL
#define VVTK_EXPORT __attribute__((visibility("default")))
#define VVTK_IMPORT
#endif

#include <cstdint>

// A result of these libraries fails when its most significant bit is set.
inline bool VvtkFailed(int32_t result) { return (static_cast<uint32_t>(result) & 0x80000000u) != 0; }

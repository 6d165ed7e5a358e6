#pragma once
// Marks what the DvrSim library exports.
#if defined(_WIN32)
#if defined(DVRSIM_BUILD)
#define DVRSIM_API __declspec(dllexport)
#else
#define DVRSIM_API __declspec(dllimport)
#endif
#else
#define DVRSIM_API __attribute__((visibility("default")))
#endif

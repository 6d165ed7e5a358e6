/*
 * Exports the marked functions when ZEMRIX_BUILD is defined on Windows, imports them otherwise,
 * and makes them visible elsewhere.
 */
#pragma once

#if defined(_WIN32)
#if defined(ZEMRIX_BUILD)
#define ZEMRIX_API __declspec(dllexport)
#else
#define ZEMRIX_API __declspec(dllimport)
#endif
#else
#define ZEMRIX_API __attribute__((visibility("default")))
#endif

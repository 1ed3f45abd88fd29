// The one place that includes <windows.h>: lean, without min/max macros, for Windows 10.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifdef _WIN32_WINNT
#undef _WIN32_WINNT
#endif
#define _WIN32_WINNT 0x0A00  // Windows 10
#ifdef WINVER
#undef WINVER
#endif
#define WINVER 0x0A00

#include <windows.h>

// SPDX-License-Identifier: MIT
#pragma once
// Calling convention of the module's and siblings' exports: stdcall where it exists.
#if defined(_WIN32) && !defined(_WIN64)
#define QZ_STDCALL __stdcall
#else
#define QZ_STDCALL
#endif

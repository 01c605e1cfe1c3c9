// How a unit of this product shows itself to Windows: the audio device
// interface that its kernel driver registers, and the control path derived from it.
#pragma once

#include <windows.h>

// KSCATEGORY_AUDIO.
inline constexpr GUID kAudioInterfaceClass{0x6994ad04, 0x93ef, 0x11d0, {0xa3, 0xcc, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};

// Service of the kernel driver that serves the units (compared case-sensitively).
inline constexpr wchar_t kUnitServiceName[] = L"orn6audio";

// The interface path of a unit carries this reference string; the control path
// is everything before it followed by kControlPathSuffix.
inline constexpr wchar_t kUnitReferenceString[] = L"\\{17C07A80-0C18-4d8f-AC56-3FDC48511002}";
inline constexpr wchar_t kControlPathSuffix[] = L"\\asio";

static_assert(sizeof(kUnitReferenceString) / sizeof(wchar_t) - 1 == 39);

// One control request on a handle of its own, with a time limit. The request
// runs overlapped; one that the kernel driver has not completed within the
// limit is cancelled, and one that even the cancellation does not end is left
// to the kernel driver together with the memory it may still write into. So a
// wedged unit holds its caller, and whatever lock the caller holds, for a
// bounded time only.
#pragma once

#include <windows.h>

inline constexpr DWORD kRequestTimeLimitMs = 2000;
// How long a cancelled request may take to end.
inline constexpr DWORD kCancelWaitMs = 1000;

// Opens `path`, sends the request and closes the handle. True on success; on
// failure GetLastError holds the error of the open or of the request, or
// ERROR_TIMEOUT when the unit did not answer within the time limit.
// `bytesReturned` receives the bytes of the reply, also with ERROR_MORE_DATA.
bool SendTimedRequest(const wchar_t* path, DWORD code, const void* input, DWORD inputSize, void* output,
                      DWORD outputSize, DWORD& bytesReturned);

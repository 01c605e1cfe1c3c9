// A driver date as text for the traces.
#pragma once

#include <windows.h>

#include <cstddef>

// Writes the UTC file time as local long date and time text ("<date> <time>" in
// the user's locale) into `text`; an empty text when it cannot be converted.
void FormatLocalDateTime(const FILETIME& utc, char* text, std::size_t size);

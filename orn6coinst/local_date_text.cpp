/*
 * Builds the text in one buffer, the date first and the time directly behind it, and goes back to
 * an empty text when either step fails.
 */
#include "local_date_text.h"

void FormatLocalDateTime(const FILETIME& utc, char* text, std::size_t size) {
    if (size == 0) {
        return;
    }
    text[0] = '\0';
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return;
    }
    const int capacity = static_cast<int>(size);
    const int dateLength = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_LONGDATE, &local, nullptr, text, capacity);
    // dateLength counts the terminator, which the blank replaces.
    if (dateLength == 0 || dateLength >= capacity) {
        text[0] = '\0';
        return;
    }
    // A date of 10 characters returns 11: index 10 becomes the blank and the time starts at index
    // 11.
    text[dateLength - 1] = ' ';
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &local, nullptr, text + dateLength, capacity - dateLength) == 0) {
        text[0] = '\0';
    }
}

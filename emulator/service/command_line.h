// Splitting of command lines and configuration lines into words and
// key=value settings. A value with blanks is written in double quotes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Emu {

std::vector<std::wstring> SplitWords(const std::wstring& line);

// "key=value" gives {key, value}; a word without '=' gives {word, ""}.
std::pair<std::wstring, std::wstring> SplitSetting(const std::wstring& word);

// Decimal or 0x-prefixed hexadecimal; false for anything else or overflow.
bool ParseNumber(const std::wstring& text, unsigned long long& value);

} // namespace Emu

/*
 * Turns text into words, settings and numbers with three independent functions that keep no state
 * between calls.
 */
#include "service/command_line.h"

#include <cerrno>
#include <cwchar>

namespace Emu {

std::vector<std::wstring> SplitWords(const std::wstring& line) {
    std::vector<std::wstring> words;
    std::wstring word;
    bool inWord = false;
    bool quoted = false;
    for (wchar_t c : line) {
        if (c == L'"') {
            quoted = !quoted;
            // Set at the quote itself, so "" still yields an empty word. Quotes are dropped
            // wherever they stand: name="a b" becomes the single word name=a b.
            inWord = true;
        } else if (!quoted && (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n')) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::pair<std::wstring, std::wstring> SplitSetting(const std::wstring& word) {
    const auto equals = word.find(L'=');
    if (equals == std::wstring::npos) {
        return {word, L""};
    }
    return {word.substr(0, equals), word.substr(equals + 1)};
}

bool ParseNumber(const std::wstring& text, unsigned long long& value) {
    // wcstoull skips a leading blank and accepts a sign, turning -1 into a huge value, so these
    // are refused first.
    if (text.empty() || text[0] == L'-' || text[0] == L'+' || text[0] == L' ') {
        return false;
    }
    wchar_t* end = nullptr;
    errno = 0;
    value = std::wcstoull(text.c_str(), &end, 0);
    // errno reports overflow; the end pointer refuses trailing text, as in 12x.
    return errno == 0 && end != nullptr && *end == L'\0';
}

} // namespace Emu

/*
 * Translates control codes to text and back through one table, which also decides which codes
 * count as known. A code without a row can still be parsed from its number and is printed as one,
 * so adding a row is enough to make all three functions recognise a new code.
 */
#include "service/control_codes.h"

#include "device/wire_protocol.h"
#include "service/command_line.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <iterator>

namespace Emu {

namespace {
struct CCodeName {
    DWORD code;
    const wchar_t* name;
};

const CCodeName kCodeNames[] = {
    {IOCTL_ASIO_GET_RATE_RANGE, L"GET_RATE_RANGE"},     {IOCTL_ASIO_GET_RATE_FORMAT, L"GET_RATE_FORMAT"},
    {IOCTL_ASIO_GET_SAMPLE_RATE, L"GET_SAMPLE_RATE"},   {IOCTL_ASIO_SET_SAMPLE_RATE, L"SET_SAMPLE_RATE"},
    {IOCTL_ASIO_GET_DSD_SUPPORT, L"GET_DSD_SUPPORT"},   {IOCTL_ASIO_GET_UNIT_LABEL, L"GET_UNIT_LABEL"},
    {IOCTL_ASIO_GET_UNIT_VALUE, L"GET_UNIT_VALUE"},     {IOCTL_ASIO_ACTIVATE, L"ACTIVATE"},
    {IOCTL_ASIO_PREPARE_BUFFERS, L"PREPARE_BUFFERS"},   {IOCTL_ASIO_START, L"START"},
    {IOCTL_ASIO_STOP, L"STOP"},                         {IOCTL_ASIO_RELEASE_BUFFERS, L"RELEASE_BUFFERS"},
    {IOCTL_ASIO_DEACTIVATE, L"DEACTIVATE"},             {IOCTL_ASIO_GET_DEVICE_VALUE, L"GET_DEVICE_VALUE"},
    {IOCTL_ASIO_PING, L"PING"},                         {IOCTL_ASIO_QUERY_RESTART, L"QUERY_RESTART"},
    {IOCTL_ASIO_ARM, L"ARM"},                           {IOCTL_ASIO_GET_SYNC_VALUE, L"GET_SYNC_VALUE"},
    {IOCTL_ASIO_SET_SYNC_VALUE, L"SET_SYNC_VALUE"},
};
} // namespace

bool ParseControlCode(const std::wstring& text, DWORD& code) {
    std::wstring name;
    // Only the copy is upper-cased, so names match in any case while the number is parsed from the
    // text as given.
    for (wchar_t c : text) {
        name += static_cast<wchar_t>(std::towupper(c));
    }
    const std::wstring prefix = L"IOCTL_ASIO_";
    // A name shorter than the prefix simply compares unequal. Both ioctl_asio_start and start end
    // up as START.
    if (name.compare(0, prefix.size(), prefix) == 0) {
        name = name.substr(prefix.size());
    }
    for (const auto& entry : kCodeNames) {
        if (name == entry.name) {
            code = entry.code;
            return true;
        }
    }
    unsigned long long number = 0;
    // Without the upper limit, 0x100000000 would be cut down to code 0. On failure the caller's
    // code keeps its value.
    if (ParseNumber(text, number) && number <= 0xFFFFFFFFull) {
        code = static_cast<DWORD>(number);
        return true;
    }
    return false;
}

bool IsKnownControlCode(DWORD code) {
    return std::any_of(std::begin(kCodeNames), std::end(kCodeNames),
                       [code](const CCodeName& entry) { return entry.code == code; });
}

std::wstring ControlCodeName(DWORD code) {
    for (const auto& entry : kCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    // The longest result, 0x and eight digits, takes 11 characters with its terminator.
    wchar_t number[16];
    std::swprintf(number, 16, L"0x%lX", static_cast<unsigned long>(code));
    return number;
}

} // namespace Emu

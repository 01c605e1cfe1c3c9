/*
 * Fills one entry with a unit's texts and properties and carries the control requests sent to that
 * unit. Initialize builds Path before anything else, since every request opens it, then reads the
 * properties one after another and stops at the first failure. Requests pass through SendRequest
 * to SendTimedRequest, and ReadExact adds the demand that the reply has exactly the expected size.
 * ReadUnitLabel needs two requests because the length of a label is not known beforehand.
 */
#include "device/device_entry.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "device/timed_request.h"
#include "device/unit_identity.h"
#include "trace/trace.h"

namespace {

// {B98F0B50-ACBF-4437-A139-FA48F6ED00B4}
constexpr GUID kTraceMessages{0xb98f0b50, 0xacbf, 0x4437, {0xa1, 0x39, 0xfa, 0x48, 0xf6, 0xed, 0x00, 0xb4}};

// Copies `source` into a field of `capacity` characters; false when it does not fit with its terminator.
bool CopyWhole(wchar_t* field, std::size_t capacity, const wchar_t* source) {
    const std::size_t length = std::wcslen(source);
    // An equal length is refused too, because the terminator needs a place: a field of 128 takes
    // 127 characters. Nothing is written on refusal.
    if (length >= capacity) {
        return false;
    }
    std::wmemcpy(field, source, length + 1);
    return true;
}

} // namespace

bool CDeviceEntry::Initialize(const wchar_t* interfacePath, const wchar_t* description, const wchar_t* instanceId) {
    const std::size_t pathLength = std::wcslen(interfacePath);
    const std::size_t suffixLength = std::wcslen(kControlPathSuffix);
    // The suffix has 5 characters, so an interface path of 254 fits (259 plus the terminator) and
    // one of 255 does not. Description may already be filled when a later check fails, so an entry
    // that returned false is not to be used.
    if (pathLength + suffixLength >= kPathChars || !CopyWhole(Description, kDescriptionChars, description) ||
        !CopyWhole(InstanceId, kPathChars, instanceId)) {
        Trace(TraceLevel::Error, kTraceMessages, 1, interfacePath, description, instanceId);
        return false;
    }
    std::wmemcpy(Path, interfacePath, pathLength);
    // The path was copied without its terminator; the extra character here supplies it.
    std::wmemcpy(Path + pathLength, kControlPathSuffix, suffixLength + 1);

    if (!ReadExact(IOCTL_ASIO_GET_RATE_RANGE, &RateRange, sizeof RateRange)) {
        return false;
    }
    if (!ReadExact(IOCTL_ASIO_GET_DSD_SUPPORT, &DsdSupport, sizeof DsdSupport)) {
        // The bytes of a short reply are copied out before ReadExact refuses it, so a partial
        // value may stand here.
        DsdSupport = 0;
        return false;
    }
    if (!ReadUnitLabel()) {
        return false;
    }
    return ReadExact(IOCTL_ASIO_GET_UNIT_VALUE, &UnitValue, sizeof UnitValue);
}

bool CDeviceEntry::SendRequest(DWORD code, void* input, DWORD inputSize, void* output, DWORD outputSize,
                               DWORD* bytesReturned) const {
    DWORD localBytes = 0;
    // Both arms are DWORD lvalues, so the count goes straight into the caller's variable or,
    // without one, into the local.
    const bool ok = SendTimedRequest(Path, code, input, inputSize, output, outputSize,
                                     bytesReturned != nullptr ? *bytesReturned : localBytes);
    if (!ok) {
        // Taken before Trace and put back after it, so that tracing cannot replace the error the
        // caller reads.
        const DWORD error = GetLastError();
        Trace(TraceLevel::Error, kTraceMessages, 3, Path, code, error);
        SetLastError(error);
    }
    return ok;
}

bool CDeviceEntry::ReadExact(DWORD code, void* output, DWORD size) const {
    DWORD bytes = 0;
    if (SendRequest(code, nullptr, 0, output, size, &bytes) && bytes == size) {
        return true;
    }
    const DWORD error = GetLastError();
    Trace(TraceLevel::Error, kTraceMessages, 4, Path, code, size, bytes, error);
    SetLastError(error);
    return false;
}

// Returns 0 on failure, so callers must treat 0 as no rate.
std::uint32_t CDeviceEntry::GetSampleRate() const {
    std::uint32_t rate = 0;
    if (!ReadExact(IOCTL_ASIO_GET_SAMPLE_RATE, &rate, sizeof rate)) {
        const DWORD error = GetLastError();
        Trace(TraceLevel::Error, kTraceMessages, 5, Path);
        SetLastError(error);
        return 0;
    }
    return rate;
}

bool CDeviceEntry::SetSampleRate(std::uint32_t rate) const {
    if (!SendRequest(IOCTL_ASIO_SET_SAMPLE_RATE, &rate, sizeof rate, nullptr, 0)) {
        const DWORD error = GetLastError();
        Trace(TraceLevel::Error, kTraceMessages, 6, Path, rate, error);
        SetLastError(error);
        return false;
    }
    return true;
}

bool CDeviceEntry::ReadUnitLabel() {
    // First ask with room for the length and one code unit to learn the length.
    BYTE head[6] = {};
    DWORD bytes = 0;
    // An empty label fits whole, its reply being 2 * 0 + 6 bytes. A longer one ends in
    // ERROR_MORE_DATA, which is the expected answer here, and the bytes that fit are still copied
    // to head.
    const bool whole = SendRequest(IOCTL_ASIO_GET_UNIT_LABEL, nullptr, 0, head, sizeof head, &bytes);
    if (!(whole && bytes == sizeof head) && !(!whole && GetLastError() == ERROR_MORE_DATA)) {
        Trace(TraceLevel::Error, kTraceMessages, 7, Path, bytes);
        return false;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, head, sizeof length);
    // Checked before the length decides an allocation; the largest accepted length gives a reply
    // of 2 * 32767 + 6 = 65540 bytes.
    if (length > kMaxUnitLabelLength) {
        Trace(TraceLevel::Error, kTraceMessages, 8, Path, length);
        return false;
    }

    const auto size = static_cast<DWORD>(UnitLabelReplySize(length));
    std::unique_ptr<BYTE[]> reply(new (std::nothrow) BYTE[size]());
    if (!reply) {
        Trace(TraceLevel::Error, kTraceMessages, 9, Path, size);
        return false;
    }
    // The size comes from the first reply, so a label that changes its length between the two
    // requests fails here instead of being read wrongly.
    if (!ReadExact(IOCTL_ASIO_GET_UNIT_LABEL, reply.get(), size)) {
        return false;
    }
    // A label longer than the field keeps its first 127 code units.
    const std::size_t kept = length < kDescriptionChars - 1 ? length : kDescriptionChars - 1;
    std::memcpy(UnitLabel, reply.get() + offsetof(UNIT_LABEL, text), kept * sizeof(wchar_t));
    UnitLabel[kept] = L'\0';
    return true;
}

#include "sync/dropout_section.h"

#include "sync/named_objects.h"
#include "sync/security_descriptor.h"
#include "trace/trace.h"

namespace {

// {0E6C4B9A-3D27-4F81-A5B2-6C9D1E8F7A34}
constexpr GUID kMessageGuid{0x0e6c4b9a, 0x3d27, 0x4f81, {0xa5, 0xb2, 0x6c, 0x9d, 0x1e, 0x8f, 0x7a, 0x34}};

enum Message : USHORT {
    kDescriptorFailed = 1,
    kCreateFailed,
    kMapFailed,
    kSomeoneElses,
};

// A section that exists when the driver makes its own belongs to someone else,
// unless it is only a reader's handle on the previous driver's, which goes
// within moments: so many tries, this far apart.
constexpr int kCreateTries = 5;
constexpr DWORD kCreateRetryMilliseconds = 20;

// DACL: everyone (WD) may map it for reading (SECTION_MAP_READ, 0x4), nothing
// else; only the handle of its creation writes. SACL as the settings mutex's: a
// low-integrity host can create it and the panel read it.
constexpr wchar_t kDropoutSectionSddl[] = L"D:(A;;0x0004;;;WD)S:(ML;;NW;;;LW)";
static_assert(FILE_MAP_READ == 0x0004, "the descriptor grants exactly what reading takes");

// The view of a reader is read-only: an interlocked operation there would write.
LONG LoadShared(const volatile LONG& field) { return __atomic_load_n(&field, __ATOMIC_ACQUIRE); }

void Publish(volatile LONG& field, LONG value) { ::InterlockedExchange(&field, value); }

} // namespace

bool CDropoutSection::Create() {
    Close();
    const CSecurityDescriptor descriptor(kDropoutSectionSddl);
    if (!descriptor) {
        Trace(TraceLevel::Error, kMessageGuid, kDescriptorFailed, ::GetLastError());
        return false;
    }
    SECURITY_ATTRIBUTES attributes = descriptor.Attributes();
    for (int attempt = 0;; ++attempt) {
        m_section.Reset(::CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                             sizeof(DROPOUT_SECTION), kDropoutSectionName));
        if (!m_section) {
            Trace(TraceLevel::Error, kMessageGuid, kCreateFailed, ::GetLastError());
            return false;
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            break;
        }
        m_section.Reset();
        if (attempt + 1 == kCreateTries) {
            Trace(TraceLevel::Error, kMessageGuid, kSomeoneElses);
            return false;
        }
        ::Sleep(kCreateRetryMilliseconds);
    }
    m_view = static_cast<DROPOUT_SECTION*>(
        ::MapViewOfFile(m_section.Get(), FILE_MAP_WRITE, 0, 0, sizeof(DROPOUT_SECTION)));
    if (m_view == nullptr) {
        Trace(TraceLevel::Error, kMessageGuid, kMapFailed, ::GetLastError());
        m_section.Reset();
        return false;
    }
    m_count.store(0);
    Publish(m_view->streaming, 0);
    Publish(m_view->dropouts, 0);
    Publish(m_view->version, kDropoutSectionVersion);
    Publish(m_view->size, static_cast<LONG>(sizeof(DROPOUT_SECTION)));
    return true;
}

void CDropoutSection::Close() {
    if (m_view != nullptr) {
        Publish(m_view->streaming, 0);
        ::UnmapViewOfFile(m_view);
        m_view = nullptr;
    }
    m_section.Reset();
}

void CDropoutSection::RestartCount() {
    m_count.store(0);
    if (m_view != nullptr) {
        Publish(m_view->dropouts, 0);
    }
}

void CDropoutSection::SetStreaming(bool streaming) {
    if (m_view != nullptr) {
        Publish(m_view->streaming, streaming ? 1 : 0);
    }
}

std::uint32_t CDropoutSection::Add() {
    const std::uint32_t count = m_count.fetch_add(1) + 1;
    if (m_view != nullptr) {
        Publish(m_view->dropouts, static_cast<LONG>(count));
    }
    return count;
}

bool ReadDropoutSection(DropoutReading& reading) {
    const CUniqueHandle section(::OpenFileMappingW(FILE_MAP_READ, FALSE, kDropoutSectionName));
    if (!section) {
        return false;
    }
    const auto* view =
        static_cast<const DROPOUT_SECTION*>(::MapViewOfFile(section.Get(), FILE_MAP_READ, 0, 0, sizeof(DROPOUT_SECTION)));
    if (view == nullptr) {
        return false;
    }
    const bool known = LoadShared(view->size) == static_cast<LONG>(sizeof(DROPOUT_SECTION)) &&
                       LoadShared(view->version) == kDropoutSectionVersion;
    if (known) {
        reading.streaming = LoadShared(view->streaming) != 0;
        reading.dropouts = static_cast<std::uint32_t>(LoadShared(view->dropouts));
    }
    ::UnmapViewOfFile(view);
    return known;
}

// The named objects, the mutex guard and the settings change notice, with real
// named objects and a real second process.
#include "helper_process.h"
#include "settings/cpl_reg_util.h"
#include "settings/reg_util2.h"
#include "settings/setting_accessors.h"
#include "settings_key.h"
#include "sync/mutex_guard.h"
#include "sync/named_objects.h"
#include "sync/settings_mutex.h"
#include "sync/settings_notice.h"

#include <gtest/gtest.h>

#include <aclapi.h>

#include <array>
#include <memory>
#include <thread>

namespace {

// The wait is also an acquisition: it resets an auto-reset event that was signalled. Asking twice
// therefore tells the two kinds apart, since a manual-reset event answers true both times.
bool IsSignalled(HANDLE object) { return ::WaitForSingleObject(object, 0) == WAIT_OBJECT_0; }

// A named event lasts as long as some handle to it is open; the handle opened for this check is
// closed at once.
bool Exists(const wchar_t* eventName) { return static_cast<bool>(CUniqueHandle(::OpenEventW(SYNCHRONIZE, FALSE, eventName))); }

// Whether another thread could take `mutex` now (and gives it back at once).
bool IsFreeForAnotherThread(HANDLE mutex) {
    bool free = false;
    // The question needs a thread of its own because Windows lets the owner of a mutex take it
    // again, so a wait on the calling thread would succeed even while that thread holds it.
    std::thread([&] {
        const DWORD result = ::WaitForSingleObject(mutex, 0);
        free = CMutexGuard::IsAcquired(result);
        // The guard adopts the finished wait and releases the mutex before the thread ends.
        // Without the release, the thread's end would leave it abandoned. After a timeout there is
        // nothing to release.
        const CMutexGuard taken(mutex, result);
    }).join();
    return free;
}

TEST(MutexGuardTest, HoldsUntilDestroyedAndReleasesOnlyWhatItHolds) {
    const CUniqueHandle mutex(::CreateMutexW(nullptr, FALSE, nullptr));
    {
        const CMutexGuard guard(mutex.Get());
        EXPECT_TRUE(guard.IsHeld());
        EXPECT_FALSE(guard.WasAbandoned());
        EXPECT_FALSE(IsFreeForAnotherThread(mutex.Get()));
    }
    EXPECT_TRUE(IsFreeForAnotherThread(mutex.Get()));

    // Another thread owns it: a failed wait is not held, and the guard's end does
    // not release the other thread's ownership.
    CMutexGuard moved;
    {
        // The wait result is handed in, not waited for, so the guard has to judge by that value
        // alone.
        const CMutexGuard timedOut(mutex.Get(), WAIT_TIMEOUT);
        EXPECT_FALSE(timedOut.IsHeld());
        // Waiting on a null handle fails at once, which gives the WAIT_FAILED case.
        const CMutexGuard failed(nullptr);
        EXPECT_FALSE(failed.IsHeld());
        EXPECT_EQ(failed.WaitResult(), WAIT_FAILED);
        CMutexGuard held(mutex.Get());
        // `held` is destroyed at the end of this block. If the move left it as holder too, it
        // would release the mutex there and the check after the block would find it free.
        moved = std::move(held);
    }
    EXPECT_TRUE(moved.IsHeld());
    EXPECT_FALSE(IsFreeForAnotherThread(mutex.Get()));
    moved.Release();
    EXPECT_FALSE(moved.IsHeld());
    EXPECT_TRUE(IsFreeForAnotherThread(mutex.Get()));
}

TEST(NamedObjectsTest, KilledHolderOfTheDriverActivityMutexLeavesItAbandonedAndHeldByTheNextWaiter) {
    // The helper shares this event by name, so it is created before the helper starts.
    const CUniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, kHelperReadyEventName));
    // The test's own handle keeps the mutex alive when the helper dies; without it the object
    // would vanish together with its abandoned state.
    const CUniqueHandle mutex = CreateDriverActivityMutex();
    ASSERT_TRUE(ready && mutex);

    CHelperProcess holder(L"hold-activity");
    ASSERT_TRUE(holder.IsStarted());
    // Without this wait, the zero-time check below could run before the helper has taken the
    // mutex.
    ASSERT_EQ(::WaitForSingleObject(ready.Get(), INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(::WaitForSingleObject(mutex.Get(), 0), DWORD{WAIT_TIMEOUT});
    // The helper is terminated without a chance to release, which is what makes Windows mark the
    // mutex as abandoned.
    holder.Kill();

    {
        // An abandoned wait still grants ownership, so the guard must count it as held and release
        // it. Treating it as a failure would leave the mutex owned by this thread.
        const CMutexGuard guard(mutex.Get());
        EXPECT_EQ(guard.WaitResult(), DWORD{WAIT_ABANDONED});
        EXPECT_TRUE(guard.IsHeld());
        EXPECT_TRUE(guard.WasAbandoned());
    }
    // Released by the guard: the next wait is an ordinary one.
    const CMutexGuard next(mutex.Get());
    EXPECT_EQ(next.WaitResult(), DWORD{WAIT_OBJECT_0});
}

TEST(NamedObjectsTest, SecondSingleHostMutexSeesItExisting) {
    const InitiallyOwnedMutex first = CreateSingleHostMutex();
    ASSERT_TRUE(first.handle);
    EXPECT_TRUE(first.IsOwned());
    // Creation already gave ownership, so the guard takes over with WAIT_OBJECT_0 and does not
    // wait a second time. It is declared after `first` and so releases the mutex before the handle
    // is closed.
    const CMutexGuard owner(first.handle.Get(), WAIT_OBJECT_0);

    CHelperProcess secondHost(L"single-host");
    ASSERT_TRUE(secondHost.IsStarted());
    EXPECT_EQ(secondHost.Wait(), DWORD{kHelperAlreadyExisted});

    // Another thread of this process is refused ownership just the same.
    std::thread([] {
        const InitiallyOwnedMutex again = CreateSingleHostMutex();
        // Read before anything else can overwrite it: the creation function must leave the error
        // code of the mutex creation in place.
        EXPECT_EQ(::GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
        // For an existing name Windows returns a valid handle but ignores the request for initial
        // ownership, so a valid handle alone does not mean that the caller is the single host.
        EXPECT_TRUE(again.handle);
        EXPECT_TRUE(again.alreadyExisted);
        EXPECT_FALSE(again.IsOwned());
    }).join();
}

TEST(NamedObjectsTest, SingleHostMutexIsFreeAgainOnceItsOwnerIsGone) {
    {
        const InitiallyOwnedMutex first = CreateSingleHostMutex();
        ASSERT_TRUE(first.IsOwned());
        // The end of this block releases the mutex and then closes its last handle here, so the
        // name disappears. Releasing alone would not do, as the helper would still report an
        // existing mutex.
        const CMutexGuard owner(first.handle.Get(), WAIT_OBJECT_0);
    }
    CHelperProcess nextHost(L"single-host");
    ASSERT_TRUE(nextHost.IsStarted());
    EXPECT_EQ(nextHost.Wait(), DWORD{kHelperOk});
}

TEST(NamedObjectsTest, DriverActivityObjectsStartFreeAndNotSignalled) {
    const CUniqueHandle mutex = CreateDriverActivityMutex();
    const CUniqueHandle event = CreateDriverActivityEvent();
    ASSERT_TRUE(mutex && event);
    // A creator that owned the mutex from the start would make this check fail.
    EXPECT_TRUE(IsFreeForAnotherThread(mutex.Get()));
    EXPECT_FALSE(IsSignalled(event.Get()));
    // Manual reset: a host stays counted as active until the event is reset.
    ::SetEvent(event.Get());
    EXPECT_TRUE(IsSignalled(event.Get()));
    EXPECT_TRUE(IsSignalled(event.Get()));
    ::ResetEvent(event.Get());
}

// The settings mutex's security: read back what the object carries.
class SettingsMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_mutex = CreateSettingsMutex();
        ASSERT_TRUE(m_mutex) << ::GetLastError();
    }
    CUniqueHandle m_mutex;
};

// GetSecurityInfo allocates the descriptor, and the caller frees it with LocalFree.
struct LocalFreeDeleter {
    void operator()(void* memory) const noexcept { ::LocalFree(memory); }
};

TEST_F(SettingsMutexTest, DaclGrantsEveryoneOnlyWaitAndRelease) {
    // The creator, as owner, may read the descriptor through a handle of its own.
    const CUniqueHandle reader(::OpenMutexW(READ_CONTROL, FALSE, kSettingsMutexName));
    ASSERT_TRUE(reader) << ::GetLastError();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    ASSERT_EQ(::GetSecurityInfo(reader.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &raw),
              DWORD{ERROR_SUCCESS});
    // The ACL pointer points into this descriptor, so the descriptor has to live until the last
    // check on the entry.
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    ASSERT_NE(dacl, nullptr) << "a null DACL grants everything";
    ASSERT_EQ(dacl->AceCount, 1);

    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, 0, &ace));
    // Entries of either kind begin with the same header, so the type can be read through this
    // cast; the later fields count only if the type matches.
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & INHERITED_ACE, 0);
    EXPECT_EQ(allowed->Mask, kSettingsMutexAccess);
    // Compared with the spelled-out rights as well, so that widening the shared constant does not
    // pass unnoticed.
    EXPECT_EQ(allowed->Mask, DWORD{SYNCHRONIZE | MUTEX_MODIFY_STATE});

    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    ASSERT_TRUE(::AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // The SID is stored inside the entry, starting at SidStart, so the address of that field is
    // the address of the SID.
    EXPECT_TRUE(::EqualSid(const_cast<DWORD*>(&allowed->SidStart), everyone));
    ::FreeSid(everyone);
}

// Windows treats an object without a label as medium integrity and would refuse MUTEX_MODIFY_STATE
// to a low-integrity process, whatever the DACL grants.
TEST_F(SettingsMutexTest, CarriesALowLabelSoLowIntegrityHostsCanOpenIt) {
    const CUniqueHandle reader(::OpenMutexW(READ_CONTROL, FALSE, kSettingsMutexName));
    ASSERT_TRUE(reader) << ::GetLastError();
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    // The label is asked for by itself because READ_CONTROL is enough for it, while reading the
    // full SACL needs a special privilege.
    ASSERT_EQ(::GetSecurityInfo(reader.Get(), SE_KERNEL_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                &sacl, &raw),
              DWORD{ERROR_SUCCESS});
    const std::unique_ptr<void, LocalFreeDeleter> descriptor(raw);
    ASSERT_NE(sacl, nullptr);
    ASSERT_EQ(sacl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(sacl, 0, &ace));
    const auto* label = static_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    EXPECT_EQ(label->Header.AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    EXPECT_EQ(label->Mask, DWORD{SYSTEM_MANDATORY_LABEL_NO_WRITE_UP});
    PSID sid = const_cast<DWORD*>(&label->SidStart);
    // An integrity SID carries its level in its only sub-authority; the count is checked before
    // index 0 is read.
    ASSERT_EQ(*::GetSidSubAuthorityCount(sid), 1);
    EXPECT_EQ(*::GetSidSubAuthority(sid, 0), DWORD{SECURITY_MANDATORY_LOW_RID});
}

// The attempted change is a null DACL, which would open the mutex to everyone if it went through.
// The handle lacks the right to write the DACL, yet it must still be enough to wait and release.
TEST_F(SettingsMutexTest, ItsHandleCannotChangeTheSecurity) {
    // What a host gets from the shared creation: wait and release, no more.
    EXPECT_EQ(::SetSecurityInfo(m_mutex.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                nullptr, nullptr),
              DWORD{ERROR_ACCESS_DENIED});
    const CMutexGuard held(m_mutex.Get());
    EXPECT_TRUE(held.IsHeld());
}

// An inheritable handle could pass into child processes of the host and keep the mutex alive after
// the host has closed it.
TEST_F(SettingsMutexTest, HandleIsNotInherited) {
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(m_mutex.Get(), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
}

TEST_F(SettingsMutexTest, SecondCreationOpensTheSameMutex) {
    const CUniqueHandle second = CreateSettingsMutex();
    ASSERT_TRUE(second) << ::GetLastError();
    const CMutexGuard held(m_mutex.Get());
    // Taken through the first handle and found busy through the second: that happens only if both
    // refer to one mutex.
    EXPECT_FALSE(IsFreeForAnotherThread(second.Get()));
}

TEST_F(SettingsMutexTest, AnotherProcessWaitsUntilItIsReleased) {
    const CUniqueHandle released(::CreateEventW(nullptr, TRUE, FALSE, kHelperReleasedEventName));
    ASSERT_TRUE(released);
    // Declared outside the block so that the test waits for the helper only after the guard has
    // released the mutex; waiting inside would block both sides.
    std::unique_ptr<CHelperProcess> waiter;
    {
        const CMutexGuard held(m_mutex.Get());
        ASSERT_TRUE(held.IsHeld());
        waiter = std::make_unique<CHelperProcess>(L"wait-settings");
        ASSERT_TRUE(waiter->IsStarted());
        // The helper checks this event once it holds the mutex: set before the release.
        ::SetEvent(released.Get());
    }
    EXPECT_EQ(waiter->Wait(), DWORD{kHelperOk});
}

// The panel's writes and the driver's change events.
class SettingsNoticeTest : public ::testing::Test {
protected:
    // Each test starts from a key that holds just the defaults, so values from an earlier test
    // cannot satisfy a check.
    void SetUp() override {
        ASSERT_TRUE(DeleteSettingsKey());
        ASSERT_TRUE(CmnRegUtil::CreateKeyWithDefaults());
    }
    void TearDown() override { DeleteSettingsKey(); }

    CCplRegUtil m_panel;
};

TEST_F(SettingsNoticeTest, DriverEventsHaveTheirKindsAndCloseCompletely) {
    CRegUtil2 driver;
    SettingsEventHandles handles{};
    // No handles are given out before CreateEvents, nor after CloseEvents below.
    EXPECT_FALSE(driver.GetHandles(handles));
    ASSERT_TRUE(driver.CreateEvents());
    ASSERT_TRUE(driver.GetHandles(handles));
    EXPECT_TRUE(Exists(kPresenceEventName));
    EXPECT_FALSE(IsSignalled(handles.presenceEvent));
    EXPECT_FALSE(IsSignalled(handles.changeEvent));
    EXPECT_FALSE(IsSignalled(handles.stopEvent));

    // Presence: manual reset. Change and stop: auto reset.
    for (HANDLE event : {handles.presenceEvent, handles.changeEvent, handles.stopEvent}) {
        ::SetEvent(event);
    }
    EXPECT_TRUE(IsSignalled(handles.presenceEvent));
    // The second look shows the kind: the presence event is still set, while the change and stop
    // events were reset by the first look.
    EXPECT_TRUE(IsSignalled(handles.presenceEvent));
    EXPECT_TRUE(IsSignalled(handles.changeEvent));
    EXPECT_FALSE(IsSignalled(handles.changeEvent));
    EXPECT_TRUE(IsSignalled(handles.stopEvent));
    EXPECT_FALSE(IsSignalled(handles.stopEvent));

    driver.CloseEvents();
    EXPECT_FALSE(driver.GetHandles(handles));
    // The names are gone only if the driver closed its last handles; one leaked handle would keep
    // an event findable.
    EXPECT_FALSE(Exists(kPresenceEventName));
    EXPECT_FALSE(Exists(kChangeEventName));
}

TEST_F(SettingsNoticeTest, PanelWriteSetsTheChangeEventOnlyWhileADriverListens) {
    // No driver: nothing to signal, and the write still succeeds.
    EXPECT_FALSE(NotifySettingsChanged());
    EXPECT_EQ(WriteBufferSizeIndex(m_panel, 1), kSettingsOk);

    // A change event without the presence event: not set.
    {
        const CUniqueHandle change(::CreateEventW(nullptr, FALSE, FALSE, kChangeEventName));
        ASSERT_TRUE(change);
        EXPECT_EQ(WriteBufferSizeIndex(m_panel, 2), kSettingsOk);
        EXPECT_FALSE(IsSignalled(change.Get()));
    }

    CRegUtil2 driver;
    ASSERT_TRUE(driver.CreateEvents());
    SettingsEventHandles handles{};
    ASSERT_TRUE(driver.GetHandles(handles));
    // The presence event's state does not matter, only that it exists.
    EXPECT_EQ(WriteBufferSizeIndex(m_panel, 4), kSettingsOk);
    // This look also resets the event, so the checks below start from an unsignalled state.
    EXPECT_TRUE(IsSignalled(handles.changeEvent));

    // A failed write sends nothing; the driver's own writes send nothing.
    EXPECT_EQ(m_panel.WriteValue(-1, "x", 1), kSettingsInvalidArgument);
    EXPECT_FALSE(IsSignalled(handles.changeEvent));
    // The same kind of write that signals through the panel object stays silent through the driver
    // object, so a driver does not wake itself.
    EXPECT_EQ(WriteSamplingRate(driver, 48000), kSettingsOk);
    EXPECT_FALSE(IsSignalled(handles.changeEvent));

    driver.CloseEvents();
    EXPECT_EQ(WriteBufferSizeIndex(m_panel, 5), kSettingsOk);
    EXPECT_FALSE(NotifySettingsChanged());
}

// A change notice sent before the watcher waits stays pending; three quick writes
// then wake it once, and that one pass under the settings mutex reads all three.
TEST_F(SettingsNoticeTest, ThreeQuickWritesWakeTheListenerOnceWithAllValues) {
    CRegUtil2 driver;
    ASSERT_TRUE(driver.CreateEvents());
    SettingsEventHandles handles{};
    ASSERT_TRUE(driver.GetHandles(handles));
    const CUniqueHandle settingsMutex = CreateSettingsMutex();
    ASSERT_TRUE(settingsMutex);

    {
        // One lock spans the three writes, so a reader that takes the same mutex sees either none
        // or all of them.
        const CMutexGuard panelLock(settingsMutex.Get());
        EXPECT_EQ(WriteBufferSizeIndex(m_panel, 0), kSettingsOk);
        EXPECT_EQ(WriteSamplingRate(m_panel, 96000), kSettingsOk);
        EXPECT_EQ(WriteSelected(m_panel, L"USB\\UNIT\\7"), kSettingsOk);
    }

    DWORD wakeResult = WAIT_FAILED;
    // These start values differ from the expected ones, so a step the watcher skipped shows up as
    // a failure.
    bool pendingAfterPass = true;
    std::uint32_t index = 99;
    std::uint32_t rate = 0;
    // The extra unit beyond the length passed to ReadSelected stays zero and ends the text.
    std::array<wchar_t, kSelectedChars + 1> selected{};
    // The thread starts after the writes. An auto-reset event remembers that it was set but not
    // how often, so three signals are left as one pending wake.
    std::thread watcher([&] {
        ::SetEvent(handles.presenceEvent);
        // The stop event comes first because the wait reports the lowest signalled index, so
        // stopping wins when both are set. A wake by the change event gives WAIT_OBJECT_0 + 1.
        const HANDLE waits[] = {handles.stopEvent, handles.changeEvent};
        wakeResult = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        {
            // Reading starts only after the wake has reset the event, so a write made during the
            // pass would set it again and not be lost.
            const CMutexGuard lock(settingsMutex.Get());
            index = ReadBufferSizeIndex(driver);
            rate = ReadSamplingRate(driver);
            ReadSelected(driver, selected.data(), kSelectedChars);
        }
        pendingAfterPass = IsSignalled(handles.changeEvent);
        ::ResetEvent(handles.presenceEvent);
    });
    // The watcher writes to this function's locals by reference, so they may be read only after
    // the join.
    watcher.join();

    EXPECT_EQ(wakeResult, DWORD{WAIT_OBJECT_0 + 1});
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(rate, 96000u);
    EXPECT_STREQ(selected.data(), L"USB\\UNIT\\7");
    EXPECT_FALSE(pendingAfterPass);
}

} // namespace

// The COM server as hosts and aggregating objects use it: the class object
// entry point, factories, the one-driver-per-process rule, reference counts,
// aggregation and when the DLL may unload.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "registered_driver.h"

namespace {

using namespace DriverTest;

// {6E2A5B13-9D4C-4F27-8E61-3B0F5A9C7D24}: a class this server does not have.
constexpr CLSID kOtherClass{0x6e2a5b13, 0x9d4c, 0x4f27, {0x8e, 0x61, 0x3b, 0x0f, 0x5a, 0x9c, 0x7d, 0x24}};

// A recognisable value that is not null, to tell an output pointer the server left alone from one
// it cleared.
void* const kUntouched = reinterpret_cast<void*>(0x5A5A5A5A);

// Looks the function up by its exported name, as COM does. A missing export gives E_UNEXPECTED,
// which none of the tests expects, so it shows as a failure instead of a crash.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    const auto getClassObject = DriverExport<DllGetClassObjectFunction>("DllGetClassObject");
    return getClassObject != nullptr ? getClassObject(clsid, riid, ppv) : E_UNEXPECTED;
}

// An object that aggregates the driver: it only counts its references.
class COuterObject : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // IUnknown is the only interface offered, so whatever else the aggregate can do has to
        // come from the driver's inner unknown.
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_count); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_count); }

    LONG Count() const { return m_count.load(); }

private:
    // Starts at 0 and Release does not delete at 0, so the object can live on the stack and a test
    // sees exactly the references the driver takes.
    std::atomic<LONG> m_count{0};
};

// Gives each test its own factory and brackets it with unload checks. Factories do not keep the
// DLL loaded, so S_OK in both places means that no driver object and no server lock is left.
class ComServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CanUnloadNow(), S_OK) << "an earlier test left an object or a lock behind";
        ASSERT_EQ(GetClassObject(CLSID_Orn6AsioDriver, IID_IClassFactory, m_factory.ReceiveVoid()), S_OK);
    }
    void TearDown() override {
        // References local to the test body are already released at this point, so anything still
        // holding the DLL was left behind by the test.
        m_factory.Reset();
        EXPECT_EQ(CanUnloadNow(), S_OK);
    }

    CComRef<IClassFactory> m_factory;
};

TEST_F(ComServer, ClassObjectChecksTheInterfaceBeforeTheClass) {
    struct Case {
        const char* what;
        const CLSID* clsid;
        const IID* riid;
        HRESULT expected;
    };
    // The second row is wrong in both respects and yields E_NOINTERFACE, which shows the order of
    // the checks. In the last two the interface is acceptable, so the class decides.
    const Case cases[] = {
        {"the driver's identifier as interface", &CLSID_Orn6AsioDriver, &CLSID_Orn6AsioDriver, E_NOINTERFACE},
        {"another interface of another class", &kOtherClass, &IID_IPersist, E_NOINTERFACE},
        {"the factory of another class", &kOtherClass, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"the unknown of another class", &kOtherClass, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* object = kUntouched;
        EXPECT_EQ(GetClassObject(*c.clsid, *c.riid, &object), c.expected);
        // A refused class object leaves the output alone, whereas a failed query in CreateInstance
        // sets it to null.
        EXPECT_EQ(object, kUntouched);
    }
    EXPECT_EQ(GetClassObject(CLSID_Orn6AsioDriver, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ComServer, EachClassObjectIsAFactoryOfItsOwn) {
    CComRef<IUnknown> second;
    ASSERT_EQ(GetClassObject(CLSID_Orn6AsioDriver, IID_IUnknown, second.ReceiveVoid()), S_OK);
    ASSERT_NE(static_cast<IUnknown*>(m_factory.Get()), second.Get());
    // Each comes with one reference.
    EXPECT_EQ(m_factory->AddRef(), 2u);
    EXPECT_EQ(m_factory->Release(), 1u);
    EXPECT_EQ(second->AddRef(), 2u);
    EXPECT_EQ(second->Release(), 1u);
    // Factories do not keep the DLL loaded.
    EXPECT_EQ(CanUnloadNow(), S_OK);

    // The second one still creates after the first is gone.
    m_factory.Reset();
    CComRef<IClassFactory> factory;
    // The fixture's factory is gone, so this interface can come only from the second class object.
    ASSERT_EQ(second->QueryInterface(IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    CComRef<IASIO> driver;
    // ASIO has no separate identifier for its interface: hosts pass the driver's class identifier
    // as the interface identifier too.
    EXPECT_EQ(factory->CreateInstance(nullptr, CLSID_Orn6AsioDriver, driver.ReceiveVoid()), S_OK);
    EXPECT_TRUE(driver);
    CComRef<IPersist> other;
    EXPECT_EQ(factory->QueryInterface(IID_IPersist, other.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_FALSE(other);
}

TEST_F(ComServer, OneDriverObjectPerProcess) {
    CComRef<IASIO> first;
    ASSERT_EQ(CreateDriver(first), S_OK);
    CComRef<IASIO> second;
    EXPECT_EQ(CreateDriver(second), E_OUTOFMEMORY);
    EXPECT_FALSE(second);
    // The limit holds whichever interface is asked for, and it is again reported as E_OUTOFMEMORY.
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, second.ReceiveVoid()), E_OUTOFMEMORY);

    // Releasing the only reference destroys the object, which makes room for the next one at once.
    first.Reset();
    EXPECT_EQ(CreateDriver(second), S_OK);
    EXPECT_TRUE(second);
}

// Threads that create at the same moment still get one object between them.
TEST_F(ComServer, OneDriverObjectPerProcessAlsoForThreadsCreatingAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        // A spinning barrier: each thread counts itself down and waits for 0, so the eight
        // CreateInstance calls start as close together as possible.
        std::atomic<int> waiting{kThreads};
        std::vector<IUnknown*> created(kThreads, nullptr);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) {
                }
                void* object = nullptr;
                if (m_factory->CreateInstance(nullptr, IID_IUnknown, &object) == S_OK) {
                    // Each thread writes only its own element and the vector is not resized, so no
                    // lock is needed; the elements are read after the joins.
                    created[i] = static_cast<IUnknown*>(object);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Objects are released only after all threads have finished. An earlier release would make
        // room for a slower thread, and a round could then count two objects.
        int objects = 0;
        for (IUnknown* object : created) {
            if (object != nullptr) {
                ++objects;
                object->Release();
            }
        }
        // Zero is a failure as well: threads that collide must not all be refused, and an object
        // left by one round would block the next.
        ASSERT_EQ(objects, 1) << "round " << round;
    }
}

TEST_F(ComServer, AFailedQueryDestroysTheNewObject) {
    void* object = kUntouched;
    // The interface is asked of an object that already exists, so the failure has to destroy it
    // again. Both the unload check and the second creation would reveal one that stayed.
    EXPECT_EQ(m_factory->CreateInstance(nullptr, IID_IPersist, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    CComRef<IASIO> driver;
    EXPECT_EQ(CreateDriver(driver), S_OK);
}

TEST_F(ComServer, InnerUnknownCountsAndAnswers) {
    CComRef<IUnknown> inner;
    ASSERT_EQ(m_factory->CreateInstance(nullptr, IID_IUnknown, inner.ReceiveVoid()), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(inner->AddRef(), 2u);
    EXPECT_EQ(inner->Release(), 1u);

    IASIO* asio = nullptr;
    // Creation gave the first reference and this query adds the second, so the AddRef that follows
    // returns 3.
    ASSERT_EQ(inner->QueryInterface(CLSID_Orn6AsioDriver, reinterpret_cast<void**>(&asio)), S_OK);
    // Not aggregated, IASIO counts on the inner unknown.
    EXPECT_EQ(asio->AddRef(), 3u);
    EXPECT_EQ(asio->Release(), 2u);
    IUnknown* unknown = nullptr;
    // COM identity: asking any interface of an object for IUnknown must yield the same pointer.
    // The query adds a third reference, which the Release below takes back to 2.
    ASSERT_EQ(asio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, inner.Get());
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(asio->Release(), 1u);

    void* other = kUntouched;
    EXPECT_EQ(inner->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    // The last release destroys the object once: a new one may be created.
    EXPECT_EQ(inner.Detach()->Release(), 0u);
    EXPECT_EQ(CanUnloadNow(), S_OK);
    CComRef<IASIO> next;
    EXPECT_EQ(CreateDriver(next), S_OK);
}

TEST_F(ComServer, AggregatedDriverCountsOnItsOuterObject) {
    COuterObject outer;
    void* refused = kUntouched;
    // An aggregating object may only ask for the inner unknown; nothing is created otherwise.
    EXPECT_EQ(m_factory->CreateInstance(&outer, CLSID_Orn6AsioDriver, &refused), E_NOINTERFACE);
    // Refused before anything is written, unlike the failed query without an outer object, which
    // clears the pointer.
    EXPECT_EQ(refused, kUntouched);
    EXPECT_EQ(CanUnloadNow(), S_OK);

    CComRef<IUnknown> inner;
    ASSERT_EQ(m_factory->CreateInstance(&outer, IID_IUnknown, inner.ReceiveVoid()), S_OK);
    ASSERT_NE(inner.Get(), static_cast<IUnknown*>(&outer));
    // The inner object must not hold a reference on its outer object. The outer one owns the
    // inner, so the two would keep each other alive.
    EXPECT_EQ(outer.Count(), 0);

    IASIO* asio = nullptr;
    ASSERT_EQ(inner->QueryInterface(CLSID_Orn6AsioDriver, reinterpret_cast<void**>(&asio)), S_OK);
    // The reference goes to the outer object: its count is 1 after the query and 2 after AddRef,
    // while the inner unknown keeps a count of its own.
    EXPECT_EQ(outer.Count(), 1);
    EXPECT_EQ(asio->AddRef(), 2u);
    EXPECT_EQ(outer.Count(), 2);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(asio->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // An aggregate has one identity, so IASIO answers with the outer object's unknown and not with
    // the inner one.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(&outer));
    unknown->Release();
    EXPECT_EQ(asio->Release(), 1u);
    EXPECT_EQ(asio->Release(), 0u);
    EXPECT_EQ(outer.Count(), 0);

    // The driver lives on while the outer object holds its inner unknown.
    char name[32] = {};
    // asio has no reference of its own any more; the pointer stays valid only because inner still
    // holds the object.
    asio->getDriverName(name);
    EXPECT_STREQ(name, "ORVANE N6 ASIO Driver");
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    inner.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

TEST_F(ComServer, ServerLocksAndObjectsKeepTheDllLoaded) {
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(m_factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    // Locks are counted, not switched: two taken and one given back still leave one.
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(m_factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_OK);

    CComRef<IASIO> driver;
    ASSERT_EQ(CreateDriver(driver), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    driver.Reset();
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Hosts and regsvr32 find the entry points by these plain names; nothing else is exported.
TEST(DriverDll, ExportsExactlyTheFiveEntryPoints) {
    // A module handle is the address of the loaded image, so the relative addresses in its headers
    // become pointers by adding base.
    const auto* base = reinterpret_cast<const BYTE*>(DriverModule());
    ASSERT_NE(base, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(directory.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    const auto* nameOffsets = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> names;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        names.emplace_back(reinterpret_cast<const char*>(base + nameOffsets[i]));
    }
    // The name table of an image is sorted so that the loader can search it, which is why the
    // expected list is in alphabetical order.
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                                               "DllUnregisterServer"}));
    // This count includes functions exported by ordinal only, which the list of names would not
    // show.
    EXPECT_EQ(exports->NumberOfFunctions, 5u);
}

} // namespace

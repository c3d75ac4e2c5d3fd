/*
 * These tests cover in-process COM creation: per-thread initialisation, class lookup through the
 * registry, loading and unloading of modules, the fall back from the user's registration to the
 * machine's, and classes served from a built-in table. Tests that register a class first make a
 * TempRegistry, write module paths into it, then create objects and ask the dynamic loader whether
 * the module is still there. Loaded modules belong to the whole process, so tests release their
 * pointers and call CoFreeUnusedLibraries before they expect a module to be gone.
 */
#include "platform/com/com.h"
#include "platform/com/error_reason.h"

#include <dlfcn.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com/error_reason.h"
#include "platform/com/registry.h"
#include "tests/platform/com/test_module.h"
#include "tests/platform/temp_registry.h"

namespace {

// The module path is the key's default value, hence the empty value name. A failed ASSERT_EQ
// leaves only this helper; the calling test runs on.
void Register(REFCLSID clsid, const std::string& path) {
    ASSERT_EQ(registry::SetValue("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "", path),
              S_OK);
}

bool ModuleLoaded(const char* path) {
    // RTLD_NOLOAD yields a handle only if the module is already loaded, so the question itself
    // never loads it. The handle counts as a reference, which must be closed again or the check
    // would keep the module loaded.
    void* h = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!h)
        return false;
    ::dlclose(h);
    return true;
}

TEST(Com, InitialisationCountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A nested call succeeds with S_FALSE, even with another threading mode, and needs its own
    // CoUninitialize.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    // This thread starts from its own count: it gets S_OK although the first thread already stands
    // at two.
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    }).join();
    CoUninitialize();
    CoUninitialize();
    // Two initialisations and two uninitialisations bring the count back to zero, so this is a
    // first call again and returns S_OK, not S_FALSE.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
}

TEST(Com, CreatesThroughARegisteredModuleAndUnloadsIt) {
    TempRegistry reg;
    Register(kTestCounterClsid, TEST_MODULE_PATH);
    ComPtr<ITestCounter> a, b;
    ASSERT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_INPROC_SERVER, ITestCounter::kIid,
                               a.PutVoid()),
              S_OK);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->LiveObjects(), 1); // the factory went with the call
    ASSERT_EQ(
        CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_ALL, ITestCounter::kIid, b.PutVoid()),
        S_OK);
    // Both objects come from one loaded module and share its count.
    EXPECT_EQ(b->LiveObjects(), 2);

    // Objects alive: the module stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE_PATH));
    // A server lock keeps it too.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(kTestCounterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    // The lock is held by the module, not by this factory: it outlives the release below and is
    // undone later through a different factory.
    factory->LockServer(true);
    factory = nullptr;
    a = nullptr;
    b = nullptr;
    // No object or factory is left here, so the lock alone must stop the unloading.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE_PATH));
    ASSERT_EQ(CoGetClassObject(kTestCounterClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    factory->LockServer(false);
    // The factory's code lives in the module, so it has to be released before the libraries are
    // freed.
    factory = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE_PATH));

    // Loaded again on demand.
    ASSERT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               a.PutVoid()),
              S_OK);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE_PATH));
    a = nullptr;
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE_PATH));
}

TEST(Com, CreationFailures) {
    TempRegistry reg;
    const CLSID unregistered = MakeGuid("{11111111-2222-3333-4444-555555555555}");
    const CLSID missingFile = MakeGuid("{11111111-2222-3333-4444-555555555556}");
    const CLSID noExport = MakeGuid("{11111111-2222-3333-4444-555555555557}");
    const CLSID emptyPath = MakeGuid("{11111111-2222-3333-4444-555555555558}");
    Register(missingFile, reg.Folder() + "/nothing-here.so");
    Register(noExport, TEST_MODULE_NOEXPORT_PATH);
    // The key exists but has no default value. The caller gets the same answer as for a class that
    // was never registered.
    ASSERT_EQ(registry::CreateKey("CLSID\\" + GuidToString(emptyPath) + "\\InprocServer32"), S_OK);
    Register(kTestCounterClsid, TEST_MODULE_PATH);

    struct Case {
        CLSID clsid;
        IID iid;
        HRESULT expected;
        const char* what;
        // Only the start of the reason is compared, so texts ending in "(" leave the loader's own
        // message after it open.
        std::string why; // what the thread's failure reason then says
    } cases[] = {
        {unregistered, IID_IUnknown, REGDB_E_CLASSNOTREG, "never registered",
         "class {11111111-2222-3333-4444-555555555555} is not registered"},
        {emptyPath, IID_IUnknown, REGDB_E_CLASSNOTREG, "no module named",
         "class {11111111-2222-3333-4444-555555555558} is not registered"},
        {missingFile, IID_IUnknown, CO_E_DLLNOTFOUND, "module file missing",
         "class {11111111-2222-3333-4444-555555555556}: the user's module " + reg.Folder() +
             "/nothing-here.so does not load ("},
        {noExport, IID_IUnknown, CO_E_ERRORINDLL, "module without DllGetClassObject",
         "class {11111111-2222-3333-4444-555555555557}: the user's module " +
             std::string(TEST_MODULE_NOEXPORT_PATH) + " does not load ("},
        {kTestCounterClsid, IID_IClassFactory, E_NOINTERFACE, "object lacks the interface",
         "class " + GuidToString(kTestCounterClsid) + ": no object"},
    };
    for (const Case& c : cases) {
        // A pointer that is not null shows that a failed creation clears the caller's output, and
        // the stale reason shows that the old text is replaced.
        void* object = reinterpret_cast<void*>(1);
        SetErrorReason("a stale reason");
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, c.iid, &object),
                  c.expected)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
        EXPECT_EQ(TakeErrorReason().substr(0, c.why.size()), c.why) << c.what;
    }
    void* object = nullptr;
    SetErrorReason("a stale reason");
    ASSERT_EQ(
        CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        S_OK);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(ErrorReason(), "") << "a creation that worked leaves no reason";
    // The class is unregistered as well, so E_POINTER shows that the missing output pointer takes
    // precedence over the lookup's failure.
    EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    CoFreeUnusedLibraries();
    // A module that was opened and then turned down for lacking the export must not stay loaded.
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE_NOEXPORT_PATH));
}

// A user's registration whose module does not load (a build tree moved away, a module without
// the export) leaves the machine's registration in reach; when neither loads, the user's
// failure is the answer, with both named in its reason.
TEST(Com, AUserEntryThatDoesNotLoadFallsBackToTheMachines) {
    TempRegistry reg;
    const std::string key = "CLSID\\" + GuidToString(kTestCounterClsid) + "\\InprocServer32";
    // In each row that expects S_OK only one of the two paths can serve the class, so success
    // shows which registration was used.
    struct Row {
        const char* what;
        std::string user, machine;
        HRESULT expected;
    } rows[] = {
        {"the user's module is gone", reg.Folder() + "/moved/tolumi1.ax", TEST_MODULE_PATH, S_OK},
        {"the user's module lacks the export", TEST_MODULE_NOEXPORT_PATH, TEST_MODULE_PATH, S_OK},
        {"the user's module loads", TEST_MODULE_PATH, reg.Folder() + "/gone.ax", S_OK},
        {"neither loads", reg.Folder() + "/moved/tolumi1.ax", reg.Folder() + "/gone.ax",
         CO_E_DLLNOTFOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both scopes write the same key, each into its own file. The scope stays set until
        // changed, so going back to User here also leaves later tests writing to the user's file.
        registry::SetWriteScope(registry::Scope::Machine);
        ASSERT_EQ(registry::SetValue(key, "", row.machine), S_OK);
        registry::SetWriteScope(registry::Scope::User);
        ASSERT_EQ(registry::SetValue(key, "", row.user), S_OK);
        ClearErrorReason();
        ComPtr<ITestCounter> counter;
        EXPECT_EQ(CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_INPROC_SERVER,
                                   ITestCounter::kIid, counter.PutVoid()),
                  row.expected);
        EXPECT_EQ(counter != nullptr, row.expected == S_OK);
        if (FAILED(row.expected)) {
            const std::string why = TakeErrorReason();
            EXPECT_NE(why.find("the user's module " + row.user), std::string::npos) << why;
            EXPECT_NE(why.find("the machine's module " + row.machine), std::string::npos) << why;
        }
        counter = nullptr;
        // Unloading between rows makes the next row load its module anew instead of finding it
        // already there.
        CoFreeUnusedLibraries();
    }
}

// A system class, served without module or registry; it wins over a registration.
int gSystemCreates = 0;
HRESULT CreateSystemObject(IUnknown*, REFIID, void** object) {
    ++gSystemCreates;
    *object = nullptr;
    // This answer tells the two routes apart: the module registered for the same class has no
    // export and would give CO_E_ERRORINDLL.
    return E_NOINTERFACE;
}

TEST(Com, SystemClassesComeFirst) {
    TempRegistry reg;
    const CLSID sys = MakeGuid("{11111111-2222-3333-4444-555555555559}");
    Register(sys, TEST_MODULE_NOEXPORT_PATH);
    static const SystemClass table[] = {{sys, "system", CreateSystemObject}};
    RegisterSystemClasses(table);
    RegisterSystemClasses(table); // a second table entry for the same class is ignored
    // Counting from the present value keeps the test valid when it is run again in the same
    // process.
    const int before = gSystemCreates;
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(sys, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
              E_NOINTERFACE);
    EXPECT_EQ(gSystemCreates, before + 1);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(
        CoGetClassObject(sys, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.PutVoid()),
        S_OK);
    // The class object of a system class leads to the same create function, so the count rises a
    // second time.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), E_NOINTERFACE);
    EXPECT_EQ(gSystemCreates, before + 2);
}

TEST(Com, ConcurrentCreationFromManyThreads) {
    TempRegistry reg;
    Register(kTestCounterClsid, TEST_MODULE_PATH);
    std::vector<std::thread> threads;
    // The threads only count successes, and the check is made after the join. They never call
    // CoInitialize, so creation must work without it.
    std::atomic<int> ok{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // Each round releases its object at the closing brace, so none is alive once the
                // threads have been joined and the module can go.
                ComPtr<ITestCounter> c;
                if (CoCreateInstance(kTestCounterClsid, nullptr, CLSCTX_INPROC_SERVER,
                                     ITestCounter::kIid, c.PutVoid()) == S_OK)
                    ++ok;
            }
        });
    for (auto& t : threads)
        t.join();
    // 8 threads with 20 creations each give 160.
    EXPECT_EQ(ok, 160);
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE_PATH));
}

} // namespace

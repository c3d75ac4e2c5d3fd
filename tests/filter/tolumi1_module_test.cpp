// The tolumi1 module as the program meets it: loaded by path, registered into a temporary
// registry, created by class identifier, and run in a real graph into the File Writer.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "filter/wav_dest_filter.h"
#include "platform/com/com.h"
#include "platform/com/registry.h"
#include "platform/filters/system_filters.h"
#include "tests/filter/wav_dest_test_support.h"
#include "tests/platform/temp_registry.h"
#include "tests/support/shell.h"

using namespace testing_filters;
using namespace wav_test;
namespace fs = std::filesystem;

namespace {

// A class the module does not serve, used to tell an unknown class from an unsupported interface.
const CLSID kUnknownClass = MakeGuid("{0BADF00D-0000-0000-0000-000000000001}");

// The loaded module and its four entry points. The pointers stay null when loading fails or a name
// is not exported, and the fixture's SetUp checks them before a test body runs.
struct Module {
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
    DllRegisterServerFn registerServer = nullptr;
    DllUnregisterServerFn unregisterServer = nullptr;
    std::string path;
};

// Loaded once and kept: the class creation under test loads the same file.
const Module& TheModule() {
    // A function-local static is initialised once, on first use, and later calls return the same
    // object. There is no dlclose, so the entry points stay valid for the whole process.
    static Module m = [] {
        Module m;
        // The folder comes from the environment; the fallback "bin" is relative to the working
        // directory, so the tests must then be started from its parent.
        const char* bin = std::getenv("MINITOLUMI_BIN");
        m.path = std::string(bin ? bin : "bin") + "/tolumi1.ax";
        // RTLD_NOW resolves the symbols at once, so an undefined function fails the load here and
        // not in the middle of a test. RTLD_LOCAL keeps the module's symbols from satisfying
        // lookups by libraries loaded later.
        m.handle = ::dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m.handle) {
            m.getClassObject =
                reinterpret_cast<DllGetClassObjectFn>(::dlsym(m.handle, "DllGetClassObject"));
            m.canUnloadNow =
                reinterpret_cast<DllCanUnloadNowFn>(::dlsym(m.handle, "DllCanUnloadNow"));
            m.registerServer =
                reinterpret_cast<DllRegisterServerFn>(::dlsym(m.handle, "DllRegisterServer"));
            m.unregisterServer =
                reinterpret_cast<DllUnregisterServerFn>(::dlsym(m.handle, "DllUnregisterServer"));
        }
        return m;
    }();
    return m;
}

// Gives each test the shared module and a temporary registry of its own. Nothing is registered at
// the start, so a test that wants Create to succeed has to call registerServer first.
class Tolumi1Module : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixture members are constructed before SetUp runs, so the temporary registry is already
        // in place at this point.
        InstallSystemFilters();
        // A failed assertion in SetUp makes the framework skip the test body, which therefore
        // never calls through a null entry point.
        ASSERT_NE(m.handle, nullptr) << ::dlerror();
        ASSERT_TRUE(m.getClassObject && m.canUnloadNow && m.registerServer && m.unregisterServer);
    }
    // Creates the filter by class identifier, the way the program does, and not through the
    // module's entry points. EXPECT records a failure without leaving the function, so the caller
    // has to check the returned pointer.
    ComPtr<IBaseFilter> Create() {
        ComPtr<IBaseFilter> f;
        EXPECT_EQ(CoCreateInstance(CLSID_WavDestFilter, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IBaseFilter, f.PutVoid()),
                  S_OK);
        return f;
    }
    const Module& m = TheModule();
    TempRegistry registry;
};

// The lookup uses the mangled names, where the number is the length of the name that follows.
// dlsym on a handle also searches the libraries that the module depends on, so a null result
// covers those as well.
TEST_F(Tolumi1Module, ExportsOnlyTheFourEntries) {
    // Everything else of the module, the base classes included, stays hidden.
    // (The names as the base library defines them; each module keeps its own counts.)
    for (const char* name : {"_Z18ModuleCanUnloadNowv", "_Z17ModuleObjectCountv"})
        EXPECT_EQ(::dlsym(m.handle, name), nullptr) << name;
}

// The row with both a wrong interface and an unknown class expects E_NOINTERFACE, which fixes the
// order of the checks: the interface is judged before the class.
TEST_F(Tolumi1Module, ClassObjectErrors) {
    struct Row {
        const char* what;
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
    } rows[] = {
        {"unknown class", kUnknownClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"wrong interface, known class", CLSID_WavDestFilter, IID_IBaseFilter, E_NOINTERFACE},
        {"wrong interface, unknown class", kUnknownClass, IID_IBaseFilter, E_NOINTERFACE},
        {"the factory", CLSID_WavDestFilter, IID_IClassFactory, S_OK},
        {"the factory as IUnknown", CLSID_WavDestFilter, IID_IUnknown, S_OK},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Starts as a non-null dummy, so that the null check after a failed call proves that the
        // call cleared the pointer.
        IUnknown* object = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(m.getClassObject(row.clsid, row.iid, reinterpret_cast<void**>(&object)),
                  row.expected);
        if (row.expected == S_OK) {
            ASSERT_NE(object, nullptr);
            // A count of 0 after one Release shows that the caller held the sole reference and
            // that the module keeps no factory of its own alive.
            EXPECT_EQ(object->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr);
        }
    }
    // The successful rows released their factories and the failed ones must not have left an
    // object behind, so nothing holds the module.
    EXPECT_EQ(m.canUnloadNow(), S_OK);
}

// Removes the reasons to stay loaded one at a time: first the factory, then the filter, then the
// lock. The answer may become S_OK only after the last of them is gone.
TEST_F(Tolumi1Module, StaysLoadedWhileObjectsOrLocksLive) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(m.getClassObject(CLSID_WavDestFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    EXPECT_EQ(m.canUnloadNow(), S_FALSE); // the factory itself

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    FakeGraph outer;
    ComPtr<IBaseFilter> refused;
    // Aggregation under COM requires the outer object to ask for IUnknown, so this request for
    // IBaseFilter must be refused. The inner cast picks one IUnknown base of the fake graph, which
    // has to be named explicitly before the pointer is reinterpreted.
    EXPECT_EQ(
        factory->CreateInstance(reinterpret_cast<IUnknown*>(static_cast<IFilterGraph*>(&outer)),
                                IID_IBaseFilter, refused.PutVoid()),
        E_NOINTERFACE);
    EXPECT_FALSE(refused);

    factory->LockServer(true);
    factory = nullptr;
    EXPECT_EQ(m.canUnloadNow(), S_FALSE); // the filter and the lock
    filter = nullptr;
    EXPECT_EQ(m.canUnloadNow(), S_FALSE); // the lock
    // The lock belongs to the module and not to the factory that took it: that factory is gone,
    // and a new one can release the lock.
    ASSERT_EQ(m.getClassObject(CLSID_WavDestFilter, IID_IClassFactory, factory.PutVoid()), S_OK);
    factory->LockServer(false);
    factory = nullptr;
    EXPECT_EQ(m.canUnloadNow(), S_OK);
}

TEST_F(Tolumi1Module, RegistrationMakesTheFilterCreatableAndUnregistrationUndoesIt) {
    ComPtr<IBaseFilter> none;
    EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_WavDestFilter, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, none.PutVoid())));
    EXPECT_FALSE(none);
    // Never registered: unregistering still succeeds.
    EXPECT_EQ(m.unregisterServer(), S_OK);

    // Twice: one registration.
    ASSERT_EQ(m.registerServer(), S_OK);
    ASSERT_EQ(m.registerServer(), S_OK);
    const std::string key = "CLSID\\" + GuidToString(CLSID_WavDestFilter);
    EXPECT_EQ(registry::GetValue(key, ""), "tolumi1");
    // The registered path is absolute and normalised even though the module may have been loaded
    // by a relative one, so creation does not depend on the working directory.
    EXPECT_EQ(registry::GetValue(key + "\\InprocServer32", ""),
              fs::absolute(m.path).lexically_normal().string());
    EXPECT_EQ(registry::GetValue(key + "\\InprocServer32", "ThreadingModel"), "Both");
    const std::string instances =
        "CLSID\\" + GuidToString(CLSID_LegacyAmFilterCategory) + "\\Instance";
    // One subkey after two registrations: the second replaced the first instead of adding to it.
    EXPECT_EQ(registry::EnumSubkeys(instances),
              std::vector<std::string>{GuidToString(CLSID_WavDestFilter)});
    EXPECT_EQ(registry::EnumSubkeys(instances + "\\" + GuidToString(CLSID_WavDestFilter)).size(),
              0u); // no pins declared

    {
        // The enclosing block releases the filter, the enumerator and the setup interface before
        // the module is unregistered and unused libraries are freed.
        ComPtr<IBaseFilter> f = Create();
        ASSERT_TRUE(f);
        CLSID clsid{};
        EXPECT_EQ(f->GetClassID(&clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_WavDestFilter);
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(f->EnumPins(pins.Put()), S_OK);
        // Three are requested although two are expected; a returned count of 2 then shows that
        // there is no third pin.
        IPin* got[3] = {};
        uint32_t n = 0;
        pins->Next(3, got, &n);
        ASSERT_EQ(n, 2u);
        const std::pair<const char*, PIN_DIRECTION> expected[] = {{"In", PINDIR_INPUT},
                                                                  {"Out", PINDIR_OUTPUT}};
        for (int i = 0; i < 2; ++i) {
            std::string id;
            PIN_DIRECTION dir;
            got[i]->QueryId(&id);
            got[i]->QueryDirection(&dir);
            EXPECT_EQ(id, expected[i].first);
            EXPECT_EQ(dir, expected[i].second);
            // Looking a pin up by the id it reports must lead back to the same object, not to an
            // equal one.
            ComPtr<IPin> found;
            EXPECT_EQ(f->FindPin(id, found.Put()), S_OK);
            EXPECT_EQ(found.Get(), got[i]);
            // Next hands out a reference with each pin, and this raw array does not release them
            // by itself.
            got[i]->Release();
        }
        ComPtr<IAMovieSetup> setup;
        ASSERT_EQ(f.As(&setup), S_OK);
        EXPECT_EQ(setup->Register(), S_FALSE); // the object carries no setup data
    }

    ASSERT_EQ(m.unregisterServer(), S_OK);
    EXPECT_FALSE(registry::KeyExists(key));
    EXPECT_TRUE(registry::EnumSubkeys(instances).empty());
    // Lets COM drop modules that are no longer in use, so that the next attempt cannot succeed
    // just because the module is still loaded.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(FAILED(CoCreateInstance(CLSID_WavDestFilter, nullptr, CLSCTX_INPROC_SERVER,
                                        IID_IBaseFilter, none.PutVoid())));
    EXPECT_EQ(m.unregisterServer(), S_OK);
}

TEST_F(Tolumi1Module, ConvertsThroughARealGraphIntoAFileOtherToolsRead) {
    ASSERT_EQ(m.registerServer(), S_OK);
    struct Row {
        const char* what;
        MediaType type;
        // The fixed parts take 28 bytes: 12 for RIFF and WAVE, 8 for the fmt chunk header and 8
        // for the data chunk header. With the format block that makes 28 + 18 = 46 and 28 + 30 =
        // 58.
        uint32_t header;
        bool pcm;
    } rows[] = {
        {"PCM 44100 Hz, 16 bits, stereo", WaveType(18), 46, true},
        {"MP3 format block", WaveType(30, true), 58, false},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        const int samples = 50;
        const fs::path file = fs::path(registry.Folder()) / "out.wav";
        {
            // Graph and filters live in this inner block, so they are released before the file is
            // read and removed.
            ComPtr<IGraphBuilder> graph;
            ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IGraphBuilder, graph.PutVoid()),
                      S_OK);
            auto* src = new TestSource(row.type, samples);
            ComPtr<IBaseFilter> source = Hold(src);
            ComPtr<IBaseFilter> wav = Create();
            ComPtr<IBaseFilter> writer;
            ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IBaseFilter, writer.PutVoid()),
                      S_OK);
            ComPtr<IFileSinkFilter> sink;
            ASSERT_EQ(writer.As(&sink), S_OK);
            sink->SetFileName(file.string(), nullptr);
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(source.Get(), "source")));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(wav.Get(), "tolumi1")));
            ASSERT_TRUE(SUCCEEDED(graph->AddFilter(writer.Get(), "writer")));
            ComPtr<IPin> wavIn, wavOut, writerIn;
            wav->FindPin("In", wavIn.Put());
            wav->FindPin("Out", wavOut.Put());
            writer->FindPin("in", writerIn.Put());
            // The filter's input has to be connected before its output, because the output refuses
            // a connection until then.
            ASSERT_EQ(graph->ConnectDirect(src->pin, wavIn.Get(), nullptr), S_OK);
            ASSERT_EQ(graph->ConnectDirect(wavOut.Get(), writerIn.Get(), nullptr), S_OK);

            ComPtr<IMediaControl> control;
            ComPtr<IMediaEvent> events;
            ASSERT_EQ(graph.As(&control), S_OK);
            ASSERT_EQ(graph.As(&events), S_OK);
            ASSERT_TRUE(SUCCEEDED(control->Run()));
            int32_t code = 0;
            // Waits at most ten seconds, so a stalled graph fails the test instead of hanging it.
            // The code is compared separately because a run that was aborted also ends the wait.
            ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
            EXPECT_EQ(code, EC_COMPLETE);
            EXPECT_TRUE(SUCCEEDED(control->Stop())); // writes the header
        }
        const std::vector<uint8_t> bytes = ReadFile(file);
        ASSERT_EQ(bytes.size(), row.header + samples * 4096u);
        ExpectWaveFile(bytes, row.type, samples * 4096u);
        if (row.pcm) {
            const std::string q = "'" + file.string() + "'";
            EXPECT_EQ(Shell("soxi -r " + q), "44100\n");
            EXPECT_EQ(Shell("soxi -c " + q), "2\n");
            EXPECT_EQ(Shell("soxi -b " + q), "16\n");
            // soxi counts sample frames: 50 * 4096 = 204800 bytes, and 4 bytes per 16-bit stereo
            // frame give 51200.
            EXPECT_EQ(Shell("soxi -s " + q), std::to_string(samples * 4096 / 4) + "\n");
            EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,"
                            "bits_per_sample -of default=nw=1 " +
                            q),
                      "codec_name=pcm_s16le\nsample_rate=44100\nchannels=2\nbits_per_sample=16\n");
        }
        // Both rows write to the same name, so the file must go before the next row starts.
        fs::remove(file);
    }
    ASSERT_EQ(m.unregisterServer(), S_OK);
}

} // namespace

/*
 * Constructing a World fills the process-wide Factories() and Devices() tables with lambdas that
 * capture it and read its public fields when a class is created. A test therefore sets the fields
 * first, runs a builder, then looks at what was made: the graphs, the filters by kind, the
 * profiles and the message boxes. The batch state, output places and message box handler are
 * shared by the whole process too, so two worlds must not be alive together. BuilderTest keeps to
 * this by destroying the old world before it makes the next.
 */
#pragma once

// A world of test classes for the graph builders: every filter a builder creates is a small
// test filter whose pins take and offer what the test says, so each step of a builder can be
// made to fail on its own. The test graph connects pins directly; the "source" hands out the
// decoded audio at once, standing in for the source, splitter and decoders.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "message_box_record.h"
#include "pipeline/batch_state.h"
#include "pipeline/output_naming.h"
#include "platform/filters/sinks/stream_writer.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"
#include "temp_folder.h"
#include "test_classes.h"

namespace testgraph {

inline bool IsAudio(const AM_MEDIA_TYPE& mt) {
    return mt.majortype == MEDIATYPE_Audio;
}
inline bool IsPcm(const AM_MEDIA_TYPE& mt) {
    return mt.subtype == MEDIASUBTYPE_PCM;
}
inline bool IsStream(const AM_MEDIA_TYPE& mt) {
    return mt.majortype == MEDIATYPE_Stream;
}

inline MediaType StreamType() {
    return MediaType(MEDIATYPE_Stream, GUID_NULL);
}
inline MediaType Mp3(uint32_t rate, uint32_t bytesPerSec, uint16_t channels) {
    return Wave(WAVE_FORMAT_MPEGLAYER3, rate, bytesPerSec, 0, channels);
}

// Writes into a vector it does not own, so the vector must outlive every reference a builder holds
// to this object.
class TestAsfConfig final : public Counted<IConfigAsfWriter> {
public:
    TestAsfConfig(std::vector<GUID>* configured, HRESULT result)
        : configured_(configured), result_(result) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IConfigAsfWriter)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT ConfigureFilterUsingProfileGuid(REFGUID profile) override {
        // The profile is recorded before the result is returned, so a test that makes configuring
        // fail can still see which profile was asked for.
        configured_->push_back(profile);
        return result_;
    }
    HRESULT GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }

private:
    std::vector<GUID>* configured_;
    HRESULT result_;
};

// The Stream Writer's answer to which file type a stream goes in: the real filter's table.
class TestHomeContainer final : public Counted<IHomeContainer> {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IHomeContainer)
            return Hand(this, object);
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Both pointers are used unchecked and must not be null.
    HRESULT GetHomeExtension(const AM_MEDIA_TYPE* mt, std::string* extension) override {
        *extension = HomeExtension(*mt);
        return S_OK;
    }
};

class World {
public:
    // What each stand-in is; a false `has…` leaves its class unregistered.
    bool hasGraph = true, hasRenderer = true, hasAcm = true, hasWavDest = true,
         hasFileWriter = true, hasDump = true, hasEncoder = true, hasAsfWriter = true,
         hasSplitter = true, asfConfigurable = true, hasStreamWriter = true,
         streamWriterNamesHome = true;
    // When false, the graph's source lookup returns null, as for a file nothing can read.
    bool sourceKnown = true;
    // What the source delivers: decoded audio for the converting modes, a byte stream for the
    // extraction.
    std::vector<MediaType> sourceOffers = {Pcm(44100, 16, 2)};
    // Copied into a graph when it is created; changing it afterwards does not reach a graph that
    // already exists.
    REFERENCE_TIME duration = 60 * kUnitsPerSecond;
    // Empty by default, so a test of a conversion has to say what the output pin offers.
    std::vector<MediaType> acmOffers;
    std::function<bool(const AM_MEDIA_TYPE&)> acmAccepts = IsPcm;
    std::function<bool(const AM_MEDIA_TYPE&)> wavDestAccepts;
    std::function<bool(const AM_MEDIA_TYPE&)> fileWriterAccepts;
    std::function<bool(const AM_MEDIA_TYPE&)> encoderAccepts = IsPcm;
    std::vector<MediaType> encoderOffers;
    std::function<bool(const AM_MEDIA_TYPE&)> dumpAccepts;
    std::function<bool(const AM_MEDIA_TYPE&)> streamWriterAccepts;
    std::function<bool(const AM_MEDIA_TYPE&)> asfAccepts = IsAudio;
    HRESULT sourceConnectResult = S_OK; // what the source's pin answers to a connection
    HRESULT asfConfigureResult = S_OK;
    std::function<bool(const AM_MEDIA_TYPE&)> splitterAccepts = IsStream;
    // An empty list leaves out the audio pin altogether, so the splitter has only its video
    // output.
    std::vector<MediaType> splitterAudio = {Wave(WAVE_FORMAT_MPEG, 48000, 24000, 0, 2)};

    // What the builders made.
    std::vector<ComPtr<TestGraph>> graphs;
    // These pointers hold no reference. They are good only while a graph or a builder still keeps
    // the filter alive.
    std::map<std::string, TestFilter*> made; // by kind, the last made of each
    std::vector<GUID> configuredProfiles;
    std::vector<Box> boxes;
    TempFolder folder;

    // Serve comes after ResetTestClasses so that this world's entries go into tables that have
    // already been reset.
    World() {
        InstallTestClasses();
        ResetTestClasses();
        // The lambda captures this world, which is why the destructor has to replace the output
        // places before the folder goes away.
        SetOutputPlaces({[](std::string_view) { return false; }, [this] { return folder.Path(); }});
        RecordMessageBoxes(boxes);
        GetBatchState().window = 0x4242;
        Serve();
    }

    // The body runs while the members still exist: the batch lets go of its graph first, then the
    // handlers and factories that point into this world are replaced or reset. Without that, the
    // shared tables would keep pointers to a dead object.
    ~World() {
        ClearBatch();
        SetMessageBoxHandler({});
        SetOutputPlaces({});
        ResetTestClasses();
    }

    // What the driver's teardown does.
    static void ClearBatch() {
        BatchState& b = GetBatchState();
        if (b.outputWatch != INVALID_HANDLE_VALUE)
            CloseHandle(b.outputWatch);
        // Marking the handle invalid lets ClearBatch run again, as when a test calls it and the
        // destructor follows, without closing the handle twice.
        b.outputWatch = INVALID_HANDLE_VALUE;
        b.seeking = nullptr;
        b.control = nullptr;
        b.events = nullptr;
        b.graph = nullptr;
        b.duration = 0;
        b.expectedBytes = 0;
        b.outputName.clear();
        b.targetRate = b.targetBytesPerSec = 0;
        b.targetBits = b.targetChannels = 0;
    }

    // Returns a new filter whose first reference belongs to the caller, who must adopt it exactly
    // once, through Out or ComPtr::Adopt.
    TestFilter* Make(const std::string& kind) {
        auto* f = new TestFilter(kind);
        made[kind] = f;
        return f;
    }
    static ComPtr<IUnknown> Out(TestFilter* f) {
        return ComPtr<IUnknown>::Adopt(static_cast<IBaseFilter*>(f));
    }

    // A source file in the test folder.
    std::string Source(const std::string& name) { return folder.Touch(name); }

    // The switches are tested inside the lambdas, not here, so a test may change them after the
    // world is built and up to the moment a builder asks for the class.
    void Serve() {
        Factories()[CLSID_FilterGraph] = [this]() -> ComPtr<IUnknown> {
            if (!hasGraph)
                return nullptr;
            auto graph = ComPtr<TestGraph>::Adopt(new TestGraph);
            graph->duration = duration;
            // The file name is ignored: any path gets the same source. Its only pin is an output
            // at index 0, unlike the converting filters, where index 0 is the input.
            graph->sourceFor = [this](std::string_view) -> ComPtr<IBaseFilter> {
                if (!sourceKnown)
                    return nullptr;
                TestFilter* f = Make("source");
                f->AddPin(PINDIR_OUTPUT, sourceOffers)->connectResult = sourceConnectResult;
                return ComPtr<IBaseFilter>::Adopt(f);
            };
            // This second reference keeps the graph for inspection after a failed builder has
            // released its own.
            graphs.push_back(graph);
            return ComPtr<IUnknown>(static_cast<IGraphBuilder*>(graph.Get()));
        };
        Factories()[CLSID_DSoundRender] = [this]() -> ComPtr<IUnknown> {
            if (!hasRenderer)
                return nullptr;
            TestFilter* f = Make("renderer");
            f->AddPin(PINDIR_INPUT)->accepts = IsAudio;
            return Out(f);
        };
        Factories()[CLSID_ACMWrapper] = [this]() -> ComPtr<IUnknown> {
            if (!hasAcm)
                return nullptr;
            TestFilter* f = Make("acm");
            f->AddPin(PINDIR_INPUT)->accepts = acmAccepts;
            f->AddPin(PINDIR_OUTPUT, acmOffers);
            return Out(f);
        };
        Factories()[CLSID_WavDestFilter] = [this]() -> ComPtr<IUnknown> {
            if (!hasWavDest)
                return nullptr;
            TestFilter* f = Make("wavdest");
            f->AddPin(PINDIR_INPUT)->accepts = wavDestAccepts;
            f->AddPin(PINDIR_OUTPUT, {StreamType()});
            return Out(f);
        };
        Factories()[CLSID_FileWriter] = [this]() -> ComPtr<IUnknown> {
            if (!hasFileWriter)
                return nullptr;
            TestFilter* f = Make("filewriter");
            f->sink = true;
            f->AddPin(PINDIR_INPUT)->accepts = fileWriterAccepts;
            return Out(f);
        };
        Factories()[CLSID_DumpFilter] = [this]() -> ComPtr<IUnknown> {
            if (!hasDump)
                return nullptr;
            TestFilter* f = Make("dump");
            f->sink = true;
            f->AddPin(PINDIR_INPUT)->accepts = dumpAccepts;
            return Out(f);
        };
        Factories()[CLSID_StreamWriter] = [this]() -> ComPtr<IUnknown> {
            if (!hasStreamWriter)
                return nullptr;
            TestFilter* f = Make("streamwriter");
            f->sink = true;
            f->AddPin(PINDIR_INPUT)->accepts = streamWriterAccepts;
            f->extra = [this](REFIID iid, void** object) -> HRESULT {
                if (iid == IID_IMediaSeeking) {
                    // A separate object, not the graph the filter sits in: it is not added to
                    // graphs and does not get this world's duration. Its first reference passes to
                    // the caller.
                    auto* s = new TestGraph; // answers IMediaSeeking for the writer
                    *object = static_cast<IMediaSeeking*>(s);
                    return S_OK;
                }
                // With streamWriterNamesHome false the filter still exists and still answers
                // IMediaSeeking; only the question about the file type fails.
                if (iid != IID_IHomeContainer || !streamWriterNamesHome)
                    return E_NOINTERFACE;
                *object = static_cast<IHomeContainer*>(new TestHomeContainer);
                return S_OK;
            };
            return Out(f);
        };
        // Makes one factory per kind. The returned lambda holds its own copies of this and the
        // name pointer, so it stays usable after Serve returns; the name must be a string literal
        // or live as long.
        auto splitter = [this](const char* kind) {
            return [this, kind]() -> ComPtr<IUnknown> {
                if (!hasSplitter)
                    return nullptr;
                TestFilter* f = Make(kind);
                f->AddPin(PINDIR_INPUT)->accepts = splitterAccepts;
                // Video comes before audio, so the pins are input 0, video 1 and audio 2. A
                // builder that takes the first output gets the wrong stream.
                f->AddPin(PINDIR_OUTPUT, {VideoType()});
                if (!splitterAudio.empty())
                    f->AddPin(PINDIR_OUTPUT, splitterAudio);
                return Out(f);
            };
        };
        Factories()[CLSID_MMSPLITTER] = splitter("mpeg2splitter");
        Factories()[CLSID_MPEG1Splitter] = splitter("mpeg1splitter");
        Factories()[CLSID_AviSplitter] = splitter("avisplitter");
        Factories()[CLSID_MediaSplitter] = splitter("mediasplitter");

        // The decoy comes first and its name begins with the encoder's full name, so a builder
        // that matches by prefix or takes the first device ends up with the pinless "wrong"
        // filter.
        Devices()[CLSID_AudioCompressorCategory] = {
            {"MPEG Layer-3 Decoder", [this] { return Out(Make("wrong")); }},
            {"MPEG Layer-3", [this]() -> ComPtr<IUnknown> {
                 if (!hasEncoder)
                     return nullptr;
                 TestFilter* f = Make("encoder");
                 f->AddPin(PINDIR_INPUT)->accepts = encoderAccepts;
                 f->AddPin(PINDIR_OUTPUT, encoderOffers);
                 return Out(f);
             }}};
        Devices()[CLSID_LegacyAmFilterCategory] = {
            {"WM ASF Writer", [this]() -> ComPtr<IUnknown> {
                 if (!hasAsfWriter)
                     return nullptr;
                 TestFilter* f = Make("asfwriter");
                 f->sink = true;
                 TestPin* in = f->AddPin(PINDIR_INPUT);
                 in->accepts = asfAccepts;
                 f->extra = [this](REFIID iid, void** object) -> HRESULT {
                     // With asfConfigurable false the request falls through to E_NOINTERFACE,
                     // which tests a writer that exists but cannot be given a profile.
                     if (iid == IID_IConfigAsfWriter && asfConfigurable) {
                         auto* c = new TestAsfConfig(&configuredProfiles, asfConfigureResult);
                         *object = static_cast<IConfigAsfWriter*>(c);
                         return S_OK;
                     }
                     if (iid == IID_IMediaSeeking) {
                         auto* s = new TestGraph; // answers IMediaSeeking for the writer
                         *object = static_cast<IMediaSeeking*>(s);
                         return S_OK;
                     }
                     return E_NOINTERFACE;
                 };
                 return Out(f);
             }}};
    }

    // The kinds of the filters in the last graph, in the order they joined.
    std::vector<std::string> Kinds() {
        std::vector<std::string> kinds;
        // The cast is unchecked: it relies on each filter in the graph being a TestFilter. Without
        // a graph the list is empty.
        if (TestGraph* g = LastGraph())
            for (size_t i = 0; i < g->FilterCount(); ++i)
                kinds.push_back(static_cast<TestFilter*>(g->FilterAt(i))->Kind());
        return kinds;
    }
    TestGraph* LastGraph() { return graphs.empty() ? nullptr : graphs.back().Get(); }
    TestFilter* Made(const std::string& kind) {
        auto it = made.find(kind);
        return it == made.end() ? nullptr : it->second;
    }
    // The peer filter kind of a filter's first output pin, or "".
    std::string Downstream(const std::string& kind, size_t pin = 1) {
        // The default index 1 suits filters with the input at 0 and one output after it. For the
        // source pass 0, and for a splitter's audio pass 2. With acm joined to wavdest,
        // Downstream("acm") gives "wavdest"; a kind never made or an unconnected pin gives "".
        TestFilter* f = Made(kind);
        if (!f)
            return "";
        ComPtr<IPin> peer;
        f->Pin(pin)->ConnectedTo(peer.Put());
        if (!peer)
            return "";
        PIN_INFO info{};
        peer->QueryPinInfo(&info);
        std::string result = static_cast<TestFilter*>(info.pFilter)->Kind();
        // QueryPinInfo hands out a reference to the filter, so it is released here, after the kind
        // has been copied out.
        info.pFilter->Release();
        return result;
    }
};

// One fresh world per test, and per row of a table through Fresh().
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { world.reset(); }
    World& Fresh() {
        // The old world must go before the new one is built. Assigning directly would construct
        // the new world first, and the old destructor would then reset the tables and handlers
        // just installed. References from an earlier Fresh() are dead after this.
        world.reset();
        world = std::make_unique<World>();
        return *world;
    }
    std::unique_ptr<World> world;
};

} // namespace testgraph

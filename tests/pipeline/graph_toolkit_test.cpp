/*
 * Checks the helpers that find pins, connect and remove filters, create filters by class id, name
 * or source file, and split paths. The graph tests work on simulated filters and pins whose
 * reference counts can be read, so they verify ownership along with the result. Their fixture
 * installs the class tables, records message boxes and compares the number of live objects before
 * and after each test. Factories and device entries must be registered before the helper that
 * looks them up is called. The path tests need none of this and run without the fixture.
 */
#include "pipeline/graph_toolkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "message_box_record.h"
#include "platform/win/message_box.h"
#include "temp_folder.h"
#include "test_classes.h"

using namespace testgraph;

namespace {

// Takes over the reference a new object is born with instead of adding one. Wrapping the raw
// pointer in the ordinary constructor would add a second reference, and the object would outlive
// its test.
template <class T> ComPtr<T> Make(T* raw) {
    return ComPtr<T>::Adopt(raw);
}

// Shared setup for the graph tests. The class tables and the message box handler are global, so
// both are reset after each test to keep one test's entries from reaching the next.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallTestClasses();
        ResetTestClasses();
        RecordMessageBoxes(boxes);
        // Counted before the graph is created, so that TearDown, which releases the graph first,
        // can expect exactly this number again.
        live = LiveObjects();
        graph = Make(new TestGraph);
    }
    // The order matters: the graph holds references to the filters added to it, so it must be
    // released before the live objects are counted. The test's own local pointers are gone by
    // then, because the test body has already returned.
    void TearDown() override {
        SetMessageBoxHandler({});
        ResetTestClasses();
        graph = nullptr;
        EXPECT_EQ(LiveObjects(), live) << "an object leaked or went twice";
    }

    ComPtr<TestGraph> graph;
    std::vector<Box> boxes;
    int live = 0;
};

// FindPin returns the first pin of the direction, whatever it offers. FindAudioPin also looks at
// the first media type a pin offers, so it passes over the silent pin and the one that lists video
// before PCM.
TEST_F(ToolkitTest, FindPinAndFindAudioPin) {
    auto filter = Make(new TestFilter);
    TestPin* in = filter->AddPin(PINDIR_INPUT);
    TestPin* silent = filter->AddPin(PINDIR_OUTPUT); // offers nothing
    TestPin* mixed = filter->AddPin(PINDIR_OUTPUT, {VideoType(), Pcm(8000, 8, 1)}); // audio second
    TestPin* audio = filter->AddPin(PINDIR_OUTPUT, {Pcm(44100, 16, 2)});
    // Its only pin offers audio but points the wrong way, which shows that the direction is
    // checked as well as the type.
    auto inputOnly = Make(new TestFilter);
    inputOnly->AddPin(PINDIR_INPUT, {Pcm(44100, 16, 2)});

    EXPECT_EQ(FindPin(filter.Get(), PINDIR_INPUT).Get(), in);
    EXPECT_EQ(FindPin(filter.Get(), PINDIR_OUTPUT).Get(), silent);
    EXPECT_EQ(FindPin(inputOnly.Get(), PINDIR_OUTPUT), nullptr);
    {
        // The inner block ends the life of the returned pointer, so the count can be seen at 2
        // while it is held and back at 1 afterwards.
        ComPtr<IPin> found = FindAudioPin(filter.Get(), PINDIR_OUTPUT);
        EXPECT_EQ(found.Get(), audio) << "only the first offered type of a pin counts";
        // The caller holds the one reference handed out; every passed pin was released.
        EXPECT_EQ(audio->Refs(), 2u);
        EXPECT_EQ(silent->Refs(), 1u);
        EXPECT_EQ(mixed->Refs(), 1u);
    }
    EXPECT_EQ(audio->Refs(), 1u);
    EXPECT_EQ(FindAudioPin(inputOnly.Get(), PINDIR_OUTPUT), nullptr);
    EXPECT_EQ(FindAudioPin(inputOnly.Get(), PINDIR_INPUT).Get(), inputOnly->Pin(0));
}

// The search compares sample rate, byte rate, bits and channels but not the format tag. Offers 2
// and 3 agree in all four values (44100, 176400, 16, 2) under different tags, and the earlier one
// must win.
TEST_F(ToolkitTest, FindWaveFormatTakesTheFirstMatchingOffer) {
    auto filter = Make(new TestFilter);
    TestPin* pin = filter->AddPin(
        PINDIR_OUTPUT,
        {VideoType(), Pcm(22050, 16, 2), Wave(WAVE_FORMAT_IEEE_FLOAT, 44100, 176400, 16, 2),
         Pcm(44100, 16, 2), Wave(WAVE_FORMAT_MPEGLAYER3, 44100, 16000, 0, 2)});
    struct Case {
        const char* what;
        // The 22050 Hz offer has 22050 * 4 = 88200 bytes a second, so asking for 44100 with
        // otherwise equal values finds nothing.
        int32_t rate, bytes;
        uint16_t bits, channels;
        int offer; // index of the expected offer, -1: none
    } cases[] = {
        {"same four values under two tags: the first offered", 44100, 176400, 16, 2, 2},
        {"a compressed offer matches too", 44100, 16000, 0, 2, 4},
        {"no offer with these values", 11025, 11025, 8, 1, -1},
        {"the byte rate must match as well", 22050, 44100, 16, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaTypePtr mt = FindWaveFormat(pin, c.rate, c.bytes, c.bits, c.channels);
        if (c.offer < 0) {
            EXPECT_EQ(mt, nullptr);
        } else {
            ASSERT_NE(mt, nullptr);
            // Compares the full media type with the offer at the expected index; the four searched
            // values alone could not tell offer 2 from offer 3.
            EXPECT_TRUE(MediaTypesEqual(*mt, pin->Offers()[c.offer].Raw()));
        }
    }
}

// UnplugFilter must disconnect both ends, take the filter out of the graph, clear the caller's
// pointer and hand back the upstream pin, ready for another connection.
TEST_F(ToolkitTest, UnplugFilterLeavesTheUpstreamPinFreeAndTheRendererGone) {
    auto source = Make(new TestFilter("source"));
    TestPin* out = source->AddPin(PINDIR_OUTPUT, {Pcm(44100, 16, 2)});
    auto renderer = Make(new TestFilter("renderer"));
    TestPin* rin = renderer->AddPin(PINDIR_INPUT);
    ASSERT_EQ(graph->AddFilter(source.Get(), {}), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), {}), S_OK);
    ASSERT_TRUE(ConnectFilters(graph.Get(), source.Get(), renderer.Get()));

    // Copying adds a reference that keeps the renderer alive after the unplugging, so its pin and
    // count can still be read.
    ComPtr<TestFilter> observer = renderer; // sees what the graph and the caller give up
    ComPtr<IBaseFilter> caller(renderer.Get());
    // Drops the test's first reference. What remains belongs to the graph, the caller and the
    // observer, and only the observer's may survive the call.
    renderer = nullptr;
    ComPtr<IPin> up = UnplugFilter(graph.Get(), caller);

    EXPECT_EQ(up.Get(), out);
    EXPECT_EQ(caller, nullptr);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(rin->IsConnected());
    EXPECT_FALSE(graph->Holds(observer.Get()));
    EXPECT_EQ(graph->FilterCount(), 1u);
    EXPECT_EQ(observer->Refs(), 1u) << "graph and caller references both released";
    // One reference belongs to the source filter and one to the returned pointer; a third would be
    // left over from the connection.
    EXPECT_EQ(out->Refs(), 2u);
}

// The given type must be used as it is, with no fallback to the upstream pin's own offers.
TEST_F(ToolkitTest, ConnectWithTypeTriesOnlyTheGivenType) {
    auto up = Make(new TestFilter);
    up->AddPin(PINDIR_OUTPUT, {Pcm(44100, 16, 2), Pcm(22050, 16, 2)});
    auto down = Make(new TestFilter);
    TestPin* in = down->AddPin(PINDIR_INPUT);
    // Refuses only 8000 Hz, so both types offered upstream would be accepted. If the helper fell
    // back to them, the first attempt below would wrongly succeed.
    in->accepts = [](const AM_MEDIA_TYPE& mt) { return WaveFormatOf(mt)->nSamplesPerSec != 8000; };
    graph->AddFilter(up.Get(), {});
    graph->AddFilter(down.Get(), {});

    MediaType refused = Pcm(8000, 16, 2);
    EXPECT_FALSE(ConnectWithType(graph.Get(), up.Get(), down.Get(), &refused.Raw()));
    EXPECT_FALSE(in->IsConnected());

    // This is the second upstream offer. A helper that ignored its argument would settle on the
    // first, 44100 Hz, and fail the comparison. The attempt also needs the earlier refusal to have
    // left both pins free.
    MediaType chosen = Pcm(22050, 16, 2);
    EXPECT_TRUE(ConnectWithType(graph.Get(), up.Get(), down.Get(), &chosen.Raw()));
    EXPECT_TRUE(MediaTypesEqual(in->Type().Raw(), chosen.Raw()));

    // No pin of a direction: no connection, no crash.
    auto noPins = Make(new TestFilter);
    EXPECT_FALSE(ConnectWithType(graph.Get(), noPins.Get(), down.Get(), nullptr));
    EXPECT_FALSE(ConnectFilters(graph.Get(), up.Get(), noPins.Get()));
}

// Covers creation by class id, with and without a file to write, and what happens to the new
// filter when a later step fails.
TEST_F(ToolkitTest, AddFilterByClsidAndAddSinkByClsid) {
    // Points to the filter from the latest factory call and owns nothing. It may be read only
    // while the graph or a returned pointer keeps that filter alive.
    TestFilter* made = nullptr;
    Factories()[kTestFilterClsid] = [&] {
        made = new TestFilter;
        made->sink = true;
        // Adopt passes the first reference on to the helper; the cast through IBaseFilter gives
        // one definite path to IUnknown.
        return ComPtr<IUnknown>::Adopt(static_cast<IBaseFilter*>(made));
    };
    ComPtr<IBaseFilter> filter = AddFilterByClsid(graph.Get(), kTestFilterClsid);
    ASSERT_EQ(filter.Get(), made);
    EXPECT_TRUE(graph->Holds(made));
    EXPECT_EQ(made->joinedName, "") << "added without a name";
    EXPECT_EQ(made->Refs(), 2u) << "one for the graph, one for the caller";

    // The factory runs again and replaces made, so the checks below are about the second filter.
    ComPtr<IBaseFilter> sink = AddSinkByClsid(graph.Get(), kTestFilterClsid, "/out/a.wav");
    ASSERT_EQ(sink.Get(), made);
    EXPECT_EQ(made->sinkFile, "/out/a.wav");

    // A filter without a sink interface is no sink; it stays in the graph for the teardown.
    Factories()[kTestFilterClsid] = [&] {
        made = new TestFilter;
        return ComPtr<IUnknown>::Adopt(static_cast<IBaseFilter*>(made));
    };
    EXPECT_EQ(AddSinkByClsid(graph.Get(), kTestFilterClsid, "/out/b.wav"), nullptr);
    // The single reference is the graph's: the helper has released its own although it returned
    // null.
    EXPECT_EQ(made->Refs(), 1u);

    size_t before = graph->FilterCount();
    EXPECT_EQ(AddFilterByClsid(graph.Get(), CLSID_DumpFilter), nullptr) << "unregistered";
    EXPECT_EQ(graph->FilterCount(), before);
}

// Names must match completely and in the same case, and the first match in list order is taken.
// Entries that do not match must not be bound, which the number of filters made reveals.
TEST_F(ToolkitTest, AddFilterByNameMatchesTheWholeNameInTheSameCase) {
    std::vector<TestFilter*> made;
    // Builds a device entry whose filter is created only when the entry is bound. The kind tells
    // apart entries that share a name.
    auto entry = [&](const char* name, const char* kind) {
        return DeviceEntry{name, [&made, kind] {
                               made.push_back(new TestFilter(kind));
                               made.back()->sink = true;
                               return ComPtr<IUnknown>::Adopt(
                                   static_cast<IBaseFilter*>(made.back()));
                           }};
    };
    // The first two entries are near misses, one longer and one in lower case; the last two are
    // equal, so that only the order decides between them.
    Devices()[CLSID_AudioCompressorCategory] = {
        entry("MPEG Layer-3 Decoder", "decoder"), entry("mpeg layer-3", "lower"),
        entry("MPEG Layer-3", "first"), entry("MPEG Layer-3", "second")};

    ComPtr<IBaseFilter> encoder =
        AddFilterByName(graph.Get(), CLSID_AudioCompressorCategory, "MPEG Layer-3");
    ASSERT_EQ(made.size(), 1u) << "only the matching entry is bound";
    ASSERT_EQ(encoder.Get(), made[0]);
    EXPECT_EQ(made[0]->Kind(), "first");
    EXPECT_EQ(made[0]->joinedName, "MPEG Layer-3") << "added under its friendly name";
    EXPECT_TRUE(graph->Holds(made[0]));

    ComPtr<IBaseFilter> loose =
        AddFilterByName(nullptr, CLSID_AudioCompressorCategory, "MPEG Layer-3");
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(loose.Get(), made[1]);
    EXPECT_EQ(made[1]->joinedGraph, nullptr) << "with no graph it is only created";
    EXPECT_EQ(made[1]->Refs(), 1u);

    // A shorter name is not enough: a prefix search would have found the third entry here.
    EXPECT_EQ(AddFilterByName(graph.Get(), CLSID_AudioCompressorCategory, "MPEG Layer"), nullptr);
    EXPECT_EQ(AddFilterByName(graph.Get(), CLSID_LegacyAmFilterCategory, "MPEG Layer-3"), nullptr)
        << "an empty category has no filter";

    // Binds the entry the first search had to skip. The sink helper leaves the joined name empty,
    // unlike AddFilterByName, which passes the friendly name on.
    ComPtr<IBaseFilter> sink = AddSinkByName(graph.Get(), CLSID_AudioCompressorCategory,
                                             "MPEG Layer-3 Decoder", "/out/x.wma");
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(sink.Get(), made[2]);
    EXPECT_EQ(made[2]->joinedName, "") << "a sink joins without a name";
    EXPECT_EQ(made[2]->sinkFile, "/out/x.wma");

    // A matched entry that cannot be bound leaves no filter.
    Devices()[CLSID_LegacyAmFilterCategory] = {DeviceEntry{"WM ASF Writer", nullptr}};
    EXPECT_EQ(AddSinkByName(graph.Get(), CLSID_LegacyAmFilterCategory, "WM ASF Writer", "/o"),
              nullptr);
}

// The extension picks the reader: .asf goes to the ASF reader, .cda to the CD reader, and the
// other paths in the table to the graph's general source. A fallback is tried only when the ASF
// reader cannot be created. A reader that exists but fails to load gives a box and no source, and
// a missing CD reader gives neither.
TEST_F(ToolkitTest, AddSourceForFileChoosesBySourceExtension) {
    // Every source made is recorded with how it was reached.
    std::vector<std::pair<std::string, TestFilter*>> made;
    // Returns a factory for a source that can load files and whose load gives the chosen result,
    // so that creating and loading can fail separately.
    auto sourceFactory = [&](const char* kind, HRESULT load) {
        return [&made, kind, load] {
            auto* f = new TestFilter(kind);
            f->fileSource = true;
            f->loadResult = load;
            made.emplace_back(kind, f);
            return ComPtr<IUnknown>::Adopt(static_cast<IBaseFilter*>(f));
        };
    };

    struct Case {
        const char* what;
        const char* path;
        bool asfReader, asfLoads, cdReader, cdLoads;
        // Matters only when the ASF reader is missing: GeneralSource then uses the graph's own
        // source, None returns null without a box.
        AsfReaderFallback fallback;
        const char* kind; // the source returned, null: none
        // Compared letter by letter, so a changed spelling in the helper fails the test.
        const char* name; // the name it joined under
        std::vector<Box> boxes;
    } cases[] = {
        {"ASF in upper case goes through the ASF reader",
         "/Movies/Clip.ASF",
         true,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "asf",
         "ASF Reader",
         {}},
        {"ASF without its reader falls back",
         "/Movies/clip.asf",
         false,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "general",
         "Sorce Filter",
         {}},
        {"ASF without its reader in the preview gives up",
         "/Movies/clip.asf",
         false,
         true,
         true,
         true,
         AsfReaderFallback::None,
         nullptr,
         nullptr,
         {}},
        {"ASF that does not load",
         "/Movies/clip.asf",
         true,
         false,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         nullptr,
         nullptr,
         {{"ファイルを読み込めません", "エラー No504"}}},
        {"CD track",
         "/cdda/Track01.cda",
         true,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "cd",
         "WMP CD FILTER",
         {}},
        {"CD track that does not load",
         "/cdda/Track01.cda",
         true,
         true,
         true,
         false,
         AsfReaderFallback::GeneralSource,
         nullptr,
         nullptr,
         {{"ファイルを読み込めません", "エラー No505"}}},
        {"CD reader missing: no message",
         "/cdda/Track01.cda",
         true,
         true,
         false,
         true,
         AsfReaderFallback::GeneralSource,
         nullptr,
         nullptr,
         {}},
        {"wma is not ASF by extension",
         "/Music/song.wma",
         true,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "general",
         "Sorce Filter",
         {}},
        {"wmv likewise",
         "/Music/clip.wmv",
         true,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "general",
         "Sorce Filter",
         {}},
        {"dot only in a folder name",
         "/Disc.2/track",
         true,
         true,
         true,
         true,
         AsfReaderFallback::GeneralSource,
         "general",
         "Sorce Filter",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the readers registered by the previous case. Otherwise a case without the ASF
        // reader would still find the one left from the case before it.
        ResetTestClasses();
        made.clear();
        boxes.clear();
        // A fresh graph for each case releases the filters joined earlier, including those left
        // behind by a failed load.
        graph = Make(new TestGraph);
        // Plays the graph's own source lookup and accepts any path. Its filter is recorded under
        // its own kind, so the test can tell that no reader was used.
        graph->sourceFor = [&](std::string_view) {
            auto* f = new TestFilter("general");
            made.emplace_back("general", f);
            return ComPtr<IBaseFilter>::Adopt(f);
        };
        if (c.asfReader)
            Factories()[CLSID_WMAsfReader] = sourceFactory("asf", c.asfLoads ? S_OK : E_FAIL);
        if (c.cdReader)
            Factories()[CLSID_CdReader] = sourceFactory("cd", c.cdLoads ? S_OK : E_FAIL);

        ComPtr<IBaseFilter> source = AddSourceForFile(graph.Get(), c.path, c.fallback);
        EXPECT_EQ(boxes, c.boxes);
        if (!c.kind) {
            EXPECT_EQ(source, nullptr);
            continue;
        }
        ASSERT_NE(source, nullptr);
        // The downcast holds because every source in this test is created as a TestFilter, by the
        // factories or by the graph hook.
        auto* filter = static_cast<TestFilter*>(source.Get());
        EXPECT_EQ(filter->Kind(), c.kind);
        EXPECT_EQ(filter->joinedName, c.name);
        EXPECT_TRUE(graph->Holds(filter));
        // Only the readers are given the path through a load call; the general source gets it
        // through the graph and records no loaded file.
        if (filter->fileSource) {
            EXPECT_EQ(filter->loadedFile, c.path);
        }
        EXPECT_EQ(filter->Refs(), 2u);
    }
}

TEST_F(ToolkitTest, CdSourceThatCannotJoinTheGraph) {
    // A graph that refuses the filter (here: it is in the graph already).
    ComPtr<TestFilter> cd = Make(new TestFilter("cd"));
    cd->fileSource = true;
    // The filter joins in advance, so the graph rejects the same object when the helper adds it
    // again.
    graph->AddFilter(cd.Get(), {});
    Factories()[CLSID_CdReader] = [&] {
        // The plain constructor adds a reference, unlike Adopt, because cd keeps its own and the
        // same object is handed out.
        return ComPtr<IUnknown>(static_cast<IBaseFilter*>(cd.Get()));
    };
    EXPECT_EQ(AddSourceForFile(graph.Get(), "/cdda/Track02.cda"), nullptr);
    EXPECT_EQ(boxes,
              (std::vector<Box>{{"ＣＤを読み込むフィルターの登録に失敗しました", "エラー No005"}}));
}

// The extension is cut at the last dot of the whole path, not of the file name, and then lowered.
// So "/Disc.2/track" yields ".2/track", and a path without a dot comes back whole in lower case.
// Callers that compare with a known extension simply find no match in such cases.
TEST(PathHelpers, NamePartsOfSlashPaths) {
    struct Case {
        const char* path;
        const char* name;
        const char* folder;
        const char* extension;
    } cases[] = {
        {"/Music/song.mpg", "song.mpg", "/Music/", ".mpg"},
        {"/Music/ソング.mpg", "ソング.mpg", "/Music/", ".mpg"},
        {"/Movies/Clip.ASF", "Clip.ASF", "/Movies/", ".asf"},
        {"/a/my.song.MP3", "my.song.MP3", "/a/", ".mp3"},
        {"/Disc.2/track", "track", "/Disc.2/", ".2/track"},
        {"/ÄÖ/ファイル.WAV", "ファイル.WAV", "/ÄÖ/", ".wav"},
        {"/", "", "/", "/"},
        {"song.mpg", "song.mpg", "", ".mpg"}, // no separator: the whole path is the name
        {"/Music/track", "track", "/Music/", "/music/track"}, // no dot at all: the whole path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileNamePart(c.path), c.name);
        EXPECT_EQ(DirectoryPart(c.path), c.folder);
        EXPECT_EQ(ExtensionLower(c.path), c.extension);
    }
    // An empty path leaves the destination as it was; ExtensionLower empties it.
    std::string kept = "kept";
    // The forms with two arguments differ in order: these two take the destination first, while
    // ExtensionLower takes the path first.
    FileNamePart(kept, "");
    DirectoryPart(kept, "");
    EXPECT_EQ(kept, "kept");
    ExtensionLower("", kept);
    EXPECT_EQ(kept, "");
}

// Links are followed to their target and read-only files count, but folders and devices do not.
TEST(PathHelpers, FileExistsOnlyForRegularFiles) {
    TempFolder folder;
    std::string file = folder.Touch("a.wav");
    std::string readOnly = folder.Touch("ro.wav");
    // Leaves the owner only the right to read, so a check that tried to open the file for writing
    // could miss it.
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    std::filesystem::create_symlink(file, folder.Path() + "link.wav");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {file, true},
        {readOnly, true},
        {folder.Path() + "link.wav", true},
        {folder.Path() + "missing.wav", false},
        {folder.Path(), false},
        {"/dev/null", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

} // namespace

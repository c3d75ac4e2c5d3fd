#include "app/batch_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/progress_graphics.h"
#include "app/progress_thread.h"
#include "app/progress_window.h"
#include "app/worker_line.h"
#include "app/worker_report.h"
#include "pipeline/batch_state.h"
#include "platform/win/message_box.h"
#include "platform/win/thread.h"
#include "platform/win/window.h"
#include "tests/app/app_test_support.h"
#include "tests/app/fake_graph.h"

namespace {

struct Box {
    std::string caption;
    std::string text;
};

// One graph a file: the fakes the test builder hands to the batch, and what the window's caption
// read while each file was being built.
struct Graphs {
    // One slot for each build, indexed by build order, so a test may have at most four files
    // built; the longest batch here has three.
    std::array<FakeEvents, 4> events;
    std::array<FakeControl, 4> controls;
    std::vector<std::string> builtPaths;
    // Read inside the builder, so entry n is the caption left on screen by whatever happened
    // before file n was built.
    std::vector<std::string> captionsAtBuild;
    std::vector<Box> boxes;
};
// The builder gets no fixture argument, so it reaches the fakes of the running test through this
// pointer.
Graphs* gGraphs = nullptr;

bool FakeBuilder(DecodeMode, const std::string& path) {
    BatchState& batch = GetBatchState();
    // The count before the push is the index of this build: 0 for the first file, which takes
    // events[0] and controls[0].
    const size_t n = gGraphs->builtPaths.size();
    gGraphs->builtPaths.push_back(path);
    gGraphs->captionsAtBuild.push_back(GetWindowText(batch.window));
    batch.events = ComPtr<IMediaEventEx>(&gGraphs->events[n]);
    batch.control = ComPtr<IMediaControl>(&gGraphs->controls[n]);
    // Numbered from 1, so the first build gives /music/out1.wav, the path the output-creation
    // messages below must show.
    batch.outputName = "out" + std::to_string(n + 1) + ".wav";
    batch.outputPath = "/music/" + batch.outputName;
    return true;
}

class BatchDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        gGraphs = &graphs_;
        SetGraphBuilder(FakeBuilder);
        InstallPlatformForTests();
    }
    void TearDown() override {
        TeardownGraph(); // before the fakes go
        SetGraphBuilder(nullptr);
        // The handler captures the fixture, so it is dropped before the fixture goes.
        SetMessageBoxHandler({});
        gGraphs = nullptr;
    }

    // A command-line batch of `count` files in `mode`, started as the program starts one; on
    // the terminal unless `quiet` is false (the window's batch of a file manager's "Open with").
    void StartBatchOf(const char* mode, int count, bool quiet = true) {
        // The window's batch one file at a time: these graphs are the test's, in this process.
        std::vector<std::string> arguments = {"--mode", mode, "--jobs", "1"};
        for (int i = 1; i <= count; ++i)
            arguments.push_back("/media/f" + std::to_string(i) + ".wav");
        InstallCommandLine(ParseCommandLine(arguments), quiet);
        SetMessageBoxHandler([this](HWND, std::string_view text, std::string_view caption, UINT) {
            graphs_.boxes.push_back({std::string(caption), std::string(text)});
            return IDOK;
        });
        BatchState& batch = GetBatchState();
        batch.window = MakeTestProgressWindow();
        ASSERT_TRUE(StartBatch(0));
    }

    Graphs graphs_;
};

TEST_F(BatchDriverTest, CompletionInTheMiddleOfTheQueueEndsTheDraining) {
    StartBatchOf("wav", 3);
    FakeEvents& first = graphs_.events[0];
    first.queue = {EC_STATE_CHANGE, EC_CLOCK_CHANGED, EC_COMPLETE, EC_PAUSED};
    DrainGraphEvents();

    // An event is freed once it has been read, the completion included, although handling it
    // replaces the graph the event came from.
    EXPECT_EQ(first.freed, (std::vector<int32_t>{EC_STATE_CHANGE, EC_CLOCK_CHANGED, EC_COMPLETE}));
    EXPECT_EQ(first.queue.size(), 1u); // EC_PAUSED is never read
    EXPECT_EQ(first.refs, 1);          // the driver's reference is gone
    EXPECT_EQ(graphs_.controls[0].stops, 1);
    EXPECT_EQ(graphs_.controls[0].refs, 1);
    BatchState& batch = GetBatchState();
    // fileIndex counts from 1: it is 1 while the first file runs and 2 once the second has been
    // started.
    EXPECT_EQ(batch.fileIndex, 2u);
    EXPECT_FALSE(batch.switching);
    EXPECT_EQ(graphs_.builtPaths, (std::vector<std::string>{"/media/f1.wav", "/media/f2.wav"}));
    EXPECT_EQ(graphs_.captionsAtBuild.back(), "(1/3) 100% とるみ完了");
    EXPECT_TRUE(graphs_.boxes.empty());
}

TEST_F(BatchDriverTest, OtherEventsAloneChangeNothing) {
    StartBatchOf("wav", 2);
    graphs_.events[0].queue = {EC_STATE_CHANGE, EC_PAUSED, EC_CLOCK_CHANGED};
    DrainGraphEvents();
    // Events that lead to no action are still freed, or their parameters would leak.
    EXPECT_EQ(graphs_.events[0].freed.size(), 3u);
    EXPECT_EQ(GetBatchState().fileIndex, 1u);
    EXPECT_EQ(graphs_.builtPaths.size(), 1u);
    // An empty queue and a missing queue do nothing either.
    DrainGraphEvents();
    TeardownGraph();
    DrainGraphEvents();
    EXPECT_EQ(GetBatchState().fileIndex, 1u);
}

TEST_F(BatchDriverTest, AnAbortIsReportedAndTheBatchGoesOn) {
    struct Row {
        const char* what;
        int32_t code;
        HRESULT result; // 0: an unnamed failure
        const char* text;
        const char* reason = ""; // what the graph hands over with the abort
    } rows[] = {
        {"an abort of the graph", EC_ERRORABORT, 0, "変換中にエラーが発生しました\nf1.wav"},
        {"a user abort", EC_USERABORT, 0, "変換中にエラーが発生しました\nf1.wav"},
        {"the output cannot be created", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
         "出力ファイルを作成できませんでした\n/music/out1.wav"},
        {"an output name too long", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
         "出力ファイルを作成できませんでした\n/music/out1.wav"},
        {"the disk is full", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_DISK_FULL),
         "ディスクの空き容量が足りないため、変換を中断しました\nf1.wav\n"
         "write /music/out1.wav: No space left on device",
         "write /music/out1.wav: No space left on device"},
        {"the WAV file's 4 GiB", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_ARITHMETIC_OVERFLOW),
         "WAVファイルの上限の4GBに達したため、変換を中断しました\nf1.wav"},
        {"the file system's size limit", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE),
         "ファイルの大きさの上限に達したため、変換を中断しました\nf1.wav"},
        {"the source shrank", EC_ERRORABORT, HRESULT_FROM_WIN32(ERROR_HANDLE_EOF),
         "変換中にファイルが短くなりました\nf1.wav"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        graphs_ = Graphs{};
        StartBatchOf("mp3", 3);
        graphs_.events[0].queue = {EC_STATE_CHANGE, row.code, EC_COMPLETE};
        graphs_.events[0].abortResult = row.result;
        graphs_.events[0].abortReason = row.reason;
        // A reason the thread holds from before is no abort's: a user abort never shows it.
        SetErrorReason("a stale reason");
        DrainGraphEvents();
        ASSERT_EQ(graphs_.boxes.size(), 1u);
        EXPECT_EQ(graphs_.boxes[0].caption, "エラー");
        EXPECT_EQ(graphs_.boxes[0].text, row.text);
        // Advanced once, exactly as on completion; the completion queued behind is dropped
        // with the old graph.
        EXPECT_EQ(GetBatchState().fileIndex, 2u);
        EXPECT_EQ(graphs_.builtPaths.size(), 2u);
        // A file that failed is never shown as done.
        EXPECT_EQ(graphs_.captionsAtBuild.back(), "エンコード 準備中");
        EXPECT_EQ(BatchExitCode(), 1);
        TeardownGraph();
    }
}

// In the window, a last file that fails ends the batch without the completion caption (nor the
// chime, which follows it), and the run is never returned as a success: from the dialog either.
TEST_F(BatchDriverTest, AFailedLastFileNeverEndsAsDone) {
    StartBatchOf("wav", 2, /*quiet=*/false);
    BatchState& batch = GetBatchState();
    graphs_.events[0].queue = {EC_COMPLETE};
    DrainGraphEvents();
    const std::string before = GetWindowText(batch.window);
    EXPECT_EQ(before, "(1/2) 100% とるみ完了");
    graphs_.events[1].queue = {EC_ERRORABORT};
    graphs_.events[1].abortResult = HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    DrainGraphEvents();
    ASSERT_EQ(graphs_.boxes.size(), 1u);
    EXPECT_EQ(graphs_.boxes[0].text, "出力ファイルを作成できませんでした\n/music/out2.wav");
    EXPECT_EQ(batch.fileIndex, 3u);
    EXPECT_EQ(GetWindowText(batch.window), before);
    EXPECT_EQ(graphs_.controls[1].stops, 1); // the batch ended all the same
    EXPECT_EQ(BatchExitCode(), 1);

    // The dialog's batch counts a failure as the command line's does.
    StartBatchOf("wav", 1, /*quiet=*/false);
    InstallCommandLine(ParseCommandLine({}), /*quiet=*/false);
    ASSERT_FALSE(CommandLineActive());
    EXPECT_EQ(BatchExitCode(), 0);
    NoteFileFailed();
    EXPECT_EQ(BatchExitCode(), 1);
}

// A worker tells its output as soon as its graph runs: a file that ends before its first
// progress report still names it.
TEST_F(BatchDriverTest, AWorkerNamesItsOutputBeforeAnyProgress) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const int saved = ::dup(kWorkerReportFd);
    ASSERT_EQ(::dup2(report[1], kWorkerReportFd), kWorkerReportFd);
    ::close(report[1]);
    InstallCommandLine(
        WorkerCommandLine(ParseCommandLine({"--mode", "wav", "/media/f1.wav"}), "/media/f1.wav"),
        /*quiet=*/true);
    GetBatchState().window = MakeTestProgressWindow();
    ASSERT_TRUE(StartBatch(0));
    graphs_.events[0].queue = {EC_COMPLETE};
    DrainGraphEvents(); // no progress thread: not one cycle ran
    ::close(kWorkerReportFd);
    if (saved >= 0) {
        ::dup2(saved, kWorkerReportFd);
        ::close(saved);
    }
    std::string lines;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        lines.append(buffer, static_cast<size_t>(n));
    ::close(report[0]);
    EXPECT_NE(lines.find("\noutput 0 out1.wav\t/music/out1.wav\t\n"), std::string::npos) << lines;
}

TEST_F(BatchDriverTest, EncodeGroupShowsItsPreparingCaptionBeforeTheFirstBuild) {
    StartBatchOf("wma", 2);
    EXPECT_EQ(graphs_.captionsAtBuild, (std::vector<std::string>{"エンコード 準備中"}));
    graphs_.events[0].queue = {EC_COMPLETE};
    DrainGraphEvents();
    // The preparing caption belongs to the first build; by the second build the window shows the
    // first file's completion.
    EXPECT_EQ(graphs_.captionsAtBuild,
              (std::vector<std::string>{"エンコード 準備中", "(1/2) 100% ふるみ完了"}));
}

TEST_F(BatchDriverTest, TheLastCompletionShowsTheFinalCaption) {
    StartBatchOf("extract", 1);
    graphs_.events[0].queue = {EC_COMPLETE};
    DrainGraphEvents();
    BatchState& batch = GetBatchState();
    // One past the single file: the index moves on even when no file is left to build.
    EXPECT_EQ(batch.fileIndex, 2u);
    EXPECT_EQ(GetWindowText(batch.window), "100% -とるみ完了-");
    EXPECT_TRUE(batch.switching); // stays set: nothing paints after the end
    EXPECT_FALSE(batch.events);   // torn down by the shut-down
    EXPECT_EQ(graphs_.controls[0].stops, 1);
    EXPECT_EQ(BatchExitCode(), 0);
}

TEST_F(BatchDriverTest, ClosingTheWindowStopsTheThreadAndTheGraph) {
    StartBatchOf("wav", 2);
    StartProgressThread();
    BatchState& batch = GetBatchState();
    // Let the thread run a few cycles against the live graph first.
    for (int i = 0; i < 200 && GetWindowText(batch.window) != "(1/2) とるみ中"; ++i)
        Sleep(10);
    EXPECT_EQ(GetWindowText(batch.window), "(1/2) とるみ中"); // nothing watched: unknown
    DestroyWindow(batch.window);
    // The handle is already cleared when DestroyWindow returns, so the thread has been dealt with
    // while the window was closing.
    EXPECT_EQ(batch.progressThread, 0);
    EXPECT_EQ(graphs_.controls[0].stops, 1);
    EXPECT_EQ(graphs_.events[0].refs, 1);
    EXPECT_EQ(graphs_.builtPaths.size(), 1u); // the second file is never started
    EXPECT_EQ(BatchExitCode(), 1);            // not every file was converted
}

} // namespace

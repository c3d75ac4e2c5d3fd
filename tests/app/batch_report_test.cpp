/*
 * Checks the text and numbers a batch reports: the overall percentage, the one-line progress
 * display, the line for an ended file, the summary, and the one-line messages a worker sends. The
 * first group builds FileProgress values by hand and compares exact strings; the worker test
 * writes each report to a line and parses it back. No process, window or media file is involved.
 */
#include "app/batch_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/worker_report.h"

namespace {

using State = FileProgress::State;

// sourceBytes is the input's size and expectedBytes the output's; 0 expected bytes stands for a
// size not known yet, as in the waiting files below.
FileProgress File(State state, int64_t sourceBytes, int64_t expectedBytes, int32_t percent,
                  std::string source = "/m/a.mp3") {
    FileProgress f;
    f.state = state;
    f.source = std::move(source);
    f.sourceBytes = sourceBytes;
    f.expectedBytes = expectedBytes;
    f.percent = percent;
    return f;
}

// Files with a known output size set the ratio for the others. In the second case 100 source bytes
// became 1000, so 300 waiting bytes count as 3000 and the share is 1000 of 4000, 25%. In the
// third, half of 3000 is 1500 of 4000, 37.5%, cut to 37.
TEST(BatchReport, TheOverallShareWeighsEachFileByItsExpectedSize) {
    struct {
        const char* what;
        std::vector<FileProgress> files;
        int32_t percent;
    } cases[] = {
        {"nothing started", {File(State::Waiting, 100, 0, 0), File(State::Waiting, 300, 0, 0)}, 0},
        {"a small file done, a large one waiting",
         {File(State::Converted, 100, 1000, 0), File(State::Waiting, 300, 0, 0)},
         25}, // the waiting one is estimated at 3000 expected bytes
        {"a large file half done",
         {File(State::Running, 100, 1000, 0), File(State::Running, 300, 3000, 50)},
         37},
        {"failed and stopped files count as ended",
         {File(State::Failed, 100, 0, 0), File(State::Stopped, 100, 0, 40)},
         100},
        {"an unknown percentage counts as none, beyond 100 as 100",
         {File(State::Running, 100, 1000, -1), File(State::Running, 100, 1000, 130)},
         50},
        {"an empty source still weighs",
         {File(State::Converted, 0, 0, 0), File(State::Waiting, 0, 0, 0)},
         50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OverallPercent(c.files), c.percent);
    }
}

// With 40 columns the counter, percentage and bar take 34, the first character of the name takes 2
// and the dots 3. That makes 39; another wide character would not fit.
TEST(BatchReport, TheProgressLineNeverWraps) {
    std::vector<FileProgress> files = {
        File(State::Converted, 100, 1000, 0, "/m/done.mp3"),
        File(State::Running, 100, 1000, 50, "/m/とるみの歌.mp3"),
        File(State::Running, 100, 1000, 0, "/m/second.mp3"),
        File(State::Waiting, 100, 0, 0, "/m/later.mp3"),
    };
    // Half of the second file and all of the first make 1500 of 4000 expected bytes, 37%, which
    // fills 7 of the 20 bar cells. Names are given for running files, in batch order.
    EXPECT_EQ(ProgressLine(files, 80),
              "(1/4)  37% [#######.............] とるみの歌.mp3, second.mp3");
    for (size_t columns : {60, 45, 38, 33, 20, 1}) {
        SCOPED_TRACE(columns);
        const std::string line = ProgressLine(files, columns);
        // Strictly less: the last column stays free, since filling it can make a terminal wrap. At
        // 1 column the line must therefore be empty.
        EXPECT_LT(DisplayWidth(line), columns);
        EXPECT_EQ(line.find("later"), std::string::npos);
    }
    // Cut inside the names: whole characters and a mark that more follows.
    EXPECT_EQ(ProgressLine(files, 40), "(1/4)  37% [#######.............] と...");
}

TEST(BatchReport, EndedLinesAndSummary) {
    FileProgress f = File(State::Converted, 1, 1, 100, "m/a b.mp3");
    f.outputName = "a b.wav";
    EXPECT_EQ(EndedLine(f, 3, 16), "(3/16) m/a b.mp3 -> a b.wav");
    f.state = State::Stopped;
    EXPECT_EQ(EndedLine(f, 4, 16), "(4/16) stopped: m/a b.mp3 (a b.wav is partial)");
    f.state = State::Failed;
    f.reason = "エラー No.102: ファイルの読み込みができませんでした。";
    EXPECT_EQ(EndedLine(f, 5, 16),
              "(5/16) failed: m/a b.mp3: エラー No.102: ファイルの読み込みができませんでした。");
    // Seconds are rounded to one decimal, and the stopped count appears when it isn't zero, as the
    // next line shows.
    EXPECT_EQ(SummaryLine(15, 1, 0, 12.34), "15 converted, 1 failed in 12.3 s");
    EXPECT_EQ(SummaryLine(2, 0, 3, 1.5), "2 converted, 0 failed, 3 stopped in 1.5 s");
}

TEST(WorkerReport, EveryReportSurvivesItsLine) {
    const auto make = [](WorkerReport::Kind kind, int64_t expected, int32_t percent,
                         std::string name, std::string text) {
        WorkerReport r;
        r.kind = kind;
        r.expectedBytes = expected;
        r.percent = percent;
        r.name = std::move(name);
        r.text = std::move(text);
        return r;
    };
    // The names and texts hold spaces, tabs, backslashes and a line break, the characters a line
    // format with separators and escapes could confuse.
    const WorkerReport reports[] = {
        make(WorkerReport::Kind::Ready, 0, 0, "", ""),
        make(WorkerReport::Kind::Output, 52920044, 0, "a b\\c\td_2.wav", ""),
        make(WorkerReport::Kind::Percent, 0, -1, "", ""),
        make(WorkerReport::Kind::Percent, 0, 57, "", ""),
        make(WorkerReport::Kind::Message, 0, 0, "エラー",
             "変換中にエラーが発生しました\na\tb\\n.mp3"),
    };
    for (const WorkerReport& r : reports) {
        const std::string line = WorkerReportLine(r);
        SCOPED_TRACE(line);
        // One report is one line, so a line break in a message has to be escaped or the reader
        // would see two reports.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto back = ParseWorkerReport(line);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->name, r.name);
        EXPECT_EQ(back->text, r.text);
        // The size is compared for the kind that carries it, and the percentage likewise below, -1
        // for unknown included.
        if (r.kind == WorkerReport::Kind::Output) {
            EXPECT_EQ(back->expectedBytes, r.expectedBytes);
        }
        if (r.kind == WorkerReport::Kind::Percent) {
            EXPECT_EQ(back->percent, r.percent);
        }
    }
    // A missing value, trailing letters after a number, a missing name, a missing tab and an
    // unknown word are each refused instead of being read as a partial report.
    for (const char* junk : {"", "percent", "percent 5x", "output 12", "message no tab", "hello"})
        EXPECT_FALSE(ParseWorkerReport(junk)) << junk;
}

} // namespace

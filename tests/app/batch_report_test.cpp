/*
 * Checks the text a batch shows its user and the one-line reports its workers send. The first
 * tests build FileProgress values by hand, with no conversion run, and compare OverallPercent,
 * ProgressLine, EndedLine and SummaryLine with exact results. Names with control characters then
 * go through the same lines. The last test writes each WorkerReport as a line with
 * WorkerReportLine and reads it back with ParseWorkerReport, so a change to one of the two needs
 * the matching change in the other.
 */
#include "app/batch_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/terminal_text.h"
#include "app/worker_report.h"

namespace {

using State = FileProgress::State;

// The percentage goes in through TakePercent, as it does in the step lambda further down, because
// an unknown or too large value is not simply stored.
FileProgress File(State state, int64_t sourceBytes, int64_t expectedBytes, int32_t percent,
                  std::string source = "/m/a.mp3") {
    FileProgress f;
    f.state = state;
    f.source = std::move(source);
    f.sourceBytes = sourceBytes;
    f.expectedBytes = expectedBytes;
    TakePercent(f, percent);
    return f;
}

// Each share is the sum of source size times percentage over the sum of sizes, rounded down: 100
// bytes at 0 and 300 at 50 give 15000 / 400 = 37.5, shown as 37. Ended files count in full
// whatever their percentage. Two empty sources, one of them converted, must give 50, so a size of
// zero can neither drop a file nor lead to a division by zero.
TEST(BatchReport, TheOverallShareWeighsEachFileByItsSourceSize) {
    struct {
        const char* what;
        std::vector<FileProgress> files;
        int32_t percent;
    } cases[] = {
        {"nothing started", {File(State::Waiting, 100, 0, 0), File(State::Waiting, 300, 0, 0)}, 0},
        {"a small file done, a large one waiting",
         {File(State::Converted, 100, 1000, 0), File(State::Waiting, 300, 0, 0)},
         25},
        {"an expected size weighs nothing: the weights never change",
         {File(State::Converted, 100, 1000, 0), File(State::Running, 100, 90000, 0)},
         50},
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

// Files measured one after another, with outputs of very different sizes for their sources, and
// a file whose percentage turns unknown: the share shown never goes back.
TEST(BatchReport, TheOverallShareOnlyRises) {
    std::vector<FileProgress> files = {File(State::Waiting, 100, 0, 0),
                                       File(State::Waiting, 100, 0, 0),
                                       File(State::Waiting, 100, 0, 0)};
    // Changes one file and returns the share of the whole batch. The vector is captured by
    // reference, so each step builds on the ones before it.
    const auto step = [&files](size_t i, State state, int64_t expected, int32_t percent) {
        files[i].state = state;
        files[i].expectedBytes = expected;
        TakePercent(files[i], percent);
        return OverallPercent(files);
    };
    std::vector<int32_t> seen = {OverallPercent(files)};
    seen.push_back(step(0, State::Running, 100, 50));
    seen.push_back(step(0, State::Converted, 100, 100));
    seen.push_back(step(1, State::Running, 10000, 0)); // a large output measured late
    seen.push_back(step(1, State::Running, 10000, 60));
    seen.push_back(step(1, State::Running, 10000, -1)); // its size cannot be read for a while
    seen.push_back(step(2, State::Running, 50, 10));
    seen.push_back(step(1, State::Failed, 10000, -1));
    seen.push_back(step(2, State::Converted, 50, 100));
    // The shares are 0, 16, 33, 33, 53, 53, 56, 70, 100. Equal neighbours pass, as is_sorted only
    // refuses a fall.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[2], 33);
    // Taken just after the -1: the file still counts with its earlier 60, (100 + 60 + 0) / 3 = 53.
    // Counting it as none would drop the share to 33.
    EXPECT_EQ(seen[5], 53);
    EXPECT_EQ(seen.back(), 100);
}

TEST(BatchReport, TheProgressLineNeverWraps) {
    std::vector<FileProgress> files = {
        File(State::Converted, 100, 1000, 0, "/m/done.mp3"),
        File(State::Running, 100, 1000, 50, "/m/とるみの歌.mp3"),
        File(State::Running, 100, 1000, 0, "/m/second.mp3"),
        File(State::Waiting, 100, 0, 0, "/m/later.mp3"),
    };
    // One file ended and one half done of four equal ones make 37.5, so 37, and 7 of the bar's 20
    // cells. Only running files are named, without their folder.
    EXPECT_EQ(ProgressLine(files, 80),
              "(1/4)  37% [#######.............] とるみの歌.mp3, second.mp3");
    // The count, percentage and bar take 33 columns by themselves, so from 33 down even they have
    // to be cut.
    for (size_t columns : {60, 45, 38, 33, 20, 1}) {
        SCOPED_TRACE(columns);
        const std::string line = ProgressLine(files, columns);
        // Strictly less, so the last column stays free. Width is counted in terminal columns, not
        // bytes: a kana takes two columns but three bytes. At 40 columns, 34 for the start, 2 for
        // one kana and 3 for the dots make 39; a second kana would make 41.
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
    // A converter killed on its way leaves what it wrote, and says so.
    f.reason = "ended by signal 9 (Killed)";
    // A failed line mentions the output only with this flag set, while the stopped line above does
    // so without it.
    f.partial = true;
    EXPECT_EQ(EndedLine(f, 6, 16),
              "(6/16) failed: m/a b.mp3: ended by signal 9 (Killed) (a b.wav is partial)");
    // The failed count is printed even at zero, the stopped count only when there is one.
    EXPECT_EQ(SummaryLine(15, 1, 0, 12.34), "15 converted, 1 failed in 12.3 s");
    EXPECT_EQ(SummaryLine(2, 0, 3, 1.5), "2 converted, 0 failed, 3 stopped in 1.5 s");
}

// A name is one line whatever it holds: a file named to look like more lines of the report
// shows as ShownName shows it, and so does every name in the lines about it.
TEST(BatchReport, NamesWithControlCharactersAreShownEscaped) {
    FileProgress f = File(State::Converted, 1, 1, 100, "/m/x\n(2/14) fake.wav -> evil.wav\n.mp3");
    f.outputName = "x\n(2/14) fake.wav -> evil.wav\n.wav";
    f.outputPath = "/m/" + f.outputName;
    const std::string shownSource = ShownName(f.source), shownOutput = ShownName(f.outputName);
    EXPECT_EQ(EndedLine(f, 1, 14), "(1/14) " + shownSource + " -> " + shownOutput);
    f.state = State::Running;
    // The slash inside "(2/14)" splits the path, so the name shown here begins at "14)", whereas
    // EndedLine shows the whole source.
    EXPECT_NE(ProgressLine({f}, 200).find(" '14) fake.wav -> evil.wav'$'\\n''.mp3'"),
              std::string::npos)
        << ProgressLine({f}, 200);
    // A message quoting the file's names, as the converter words it: the names in their shown
    // form, the message's own lines joined, and any other control character escaped.
    const std::string text = ShowNamesIn("出力ファイルを作成できませんでした\n" + f.outputPath,
                                         {f.source, f.outputPath, f.outputName});
    f.state = State::Failed;
    AddReason(f, "エラー", text);
    AddReason(f, "エラー\r", "one\ntwo\x1b");
    // The second reason joins the first after "; ". The path already escaped by ShowNamesIn must
    // appear escaped once, not twice.
    EXPECT_EQ(f.reason, "エラー: 出力ファイルを作成できませんでした " + ShownName(f.outputPath) +
                            "; 'エラー'$'\\r': one 'two'$'\\033'");
    const std::string line = EndedLine(f, 2, 14);
    EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

TEST(WorkerReport, EveryReportSurvivesItsLine) {
    const auto make = [](WorkerReport::Kind kind, int64_t expected, int32_t percent,
                         std::string name, std::string text) {
        WorkerReport r;
        r.kind = kind;
        r.expectedBytes = expected;
        r.percent = percent;
        r.name = std::move(name);
        // An output report carries a path where a message carries its text.
        (kind == WorkerReport::Kind::Output ? r.path : r.text) = std::move(text);
        return r;
    };
    const WorkerReport reports[] = {
        make(WorkerReport::Kind::Ready, 0, 0, "", ""),
        make(WorkerReport::Kind::Output, 52920044, 0, "a b\\c\td_2.wav", "/m/a b\\c\td_2.wav"),
        make(WorkerReport::Kind::Percent, 0, -1, "", ""),
        make(WorkerReport::Kind::Percent, 0, 57, "", ""),
        make(WorkerReport::Kind::Message, 0, 0, "エラー",
             "変換中にエラーが発生しました\na\tb\\n\r.mp3"),
    };
    for (const WorkerReport& r : reports) {
        // The samples hold real tabs and newlines beside a backslash followed by a letter, so the
        // line must escape the backslash too, or the two would read back alike.
        const std::string line = WorkerReportLine(r);
        SCOPED_TRACE(line);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto back = ParseWorkerReport(line);
        // Stops the test here, since the checks below dereference the result.
        ASSERT_TRUE(back);
        EXPECT_EQ(back->kind, r.kind);
        EXPECT_EQ(back->name, r.name);
        EXPECT_EQ(back->text, r.text);
        if (r.kind == WorkerReport::Kind::Output) {
            EXPECT_EQ(back->expectedBytes, r.expectedBytes);
            EXPECT_EQ(back->path, r.path);
        }
        if (r.kind == WorkerReport::Kind::Percent) {
            EXPECT_EQ(back->percent, r.percent);
        }
    }
    // Refused are a missing or malformed number, an output without its name or path, a message
    // without its tab, an unknown escape and an unknown word.
    for (const char* junk : {"", "percent", "percent 5x", "output 12", "output 12 a.wav",
                             "message no tab", "message a\\q\tb", "hello"})
        EXPECT_FALSE(ParseWorkerReport(junk)) << junk;
}

} // namespace

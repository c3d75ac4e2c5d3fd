// The line a window's worker is started with carries the batch's choices and its file whole, and
// a line this program did not write is refused.
#include "app/worker_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The batch names two files, but WorkerCommandLine gets one file beside it, so the decoded line
// must list just that one and still carry the mode and quality given for the batch.
TEST(WorkerLine, TheCommandLineOfOneFileSurvivesItsLine) {
    CommandLine batch = ParseCommandLine({"--mode", "wma", "--quality", "7", "a.wav", "b.wav"});
    batch.choices = BatchChoices{2, true, 13, 4, 7, true, 3, 2, 1};
    // The name holds what the line itself uses: a tab, which separates its fields, a real newline,
    // and a backslash followed by the letter n. The last two must come back different, so the
    // backslash needs encoding as well as the newline.
    const std::string file = "/m/x\t(2/3) y\\n.wav\n";
    const CommandLine line = WorkerCommandLine(batch, file);
    const std::string text = EncodeWorkerCommandLine(line);
    EXPECT_EQ(text.find_first_of("\n\r"), std::string::npos) << "one argument, one line";
    const auto back = DecodeWorkerCommandLine(text);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->worker);
    EXPECT_TRUE(back->noWindow);
    EXPECT_EQ(back->files, std::vector<std::string>{file});
    EXPECT_TRUE(back->modeGiven);
    EXPECT_EQ(back->mode, 2u);
    EXPECT_TRUE(back->qualityGiven);
    EXPECT_EQ(back->quality, 7);
    EXPECT_FALSE(back->keep);
    ASSERT_TRUE(back->choices);
    EXPECT_EQ(back->choices->mode, 2u);
    EXPECT_TRUE(back->choices->changeWavFormat);
    EXPECT_EQ(back->choices->wavFormat, 13);
    EXPECT_EQ(back->choices->mp3Format, 4);
    EXPECT_EQ(back->choices->wmaFormat, 7);
    EXPECT_TRUE(back->choices->riff);
    EXPECT_EQ(back->choices->flacLevel, 3);
    EXPECT_EQ(back->choices->opusFormat, 2);
    EXPECT_EQ(back->choices->aacFormat, 1);

    // The program's entry takes it as the one argument after --worker.
    const CommandLine parsed = ParseCommandLine({"--worker", text});
    EXPECT_EQ(parsed.action, CommandLine::Action::Batch);
    EXPECT_EQ(parsed.files, std::vector<std::string>{file});
    EXPECT_TRUE(parsed.worker);
}

TEST(WorkerLine, ALineThisProgramDidNotWriteIsRefused) {
    // One bad field spoils the whole line: quality=7x fails although it begins with a digit, and
    // so do an unknown key, an unknown escape and a field without an equals sign.
    for (const char* text :
         {"", "mode=mp3", "file=", "file=a.wav\tmode=bogus", "file=a.wav\tquality=7x",
          "file=a.wav\tkeep=yes", "file=a.wav\tbogus=1", "file=a.wav\tchoice.other=1",
          "file=a\\q.wav", "file=a.wav\tmode"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DecodeWorkerCommandLine(text));
    }
    // --worker takes exactly one argument and allows no file before or after it; a line the
    // decoder refuses also ends as Error here.
    EXPECT_EQ(ParseCommandLine({"--worker", "mode=mp3"}).action, CommandLine::Action::Error);
    EXPECT_EQ(ParseCommandLine({"--worker", "file=a.wav", "b.wav"}).action,
              CommandLine::Action::Error);
    EXPECT_EQ(ParseCommandLine({"a.wav", "--worker", "file=a.wav"}).action,
              CommandLine::Action::Error);
}

} // namespace

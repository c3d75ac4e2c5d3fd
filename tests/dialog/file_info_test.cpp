/*
 * Checks the format text shown for a selected sound file, first by calling ProbeAudioFormat
 * directly and then through the open dialog, where a background thread fills the panel. The dialog
 * test selects files and waits until the panel's text or the thread's pass counter shows that the
 * thread has caught up. The probe counter then tells whether a selection caused a new probe.
 */
#include "dialog/file_info.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dialog/preview.h"
#include "dialog_test_support.h"
#include "platform/filters/sources/cd_reader.h"

namespace {

namespace fs = std::filesystem;

using FileInfoTest = DialogTest;

TEST_F(FileInfoTest, ProbeGivesTheDecodedFormat) {
    // The text has fixed columns: the rate is padded to five places and the bits to two, so 8000
    // and 8 each get a leading space.
    struct Case {
        const char* fixture;
        bool ok;
        const char* text;
    } cases[] = {
        {"tone_44100_16_stereo.wav", true, "44100Hz 16Bit ステレオ"},
        {"tone_8000_8_mono.wav", true, " 8000Hz  8Bit モノラル"},
        {"tone_22050_16_mono.wav", true, "22050Hz 16Bit モノラル"},
        {"tone_cbr.mp3", true, "44100Hz 16Bit ステレオ"}, // what the decoder delivers
        {"text.mp3", false, ""},
        {"garbage.wav", false, ""},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        EXPECT_EQ(ProbeAudioFormat(Fixture(c.fixture), text), c.ok) << c.fixture;
        if (c.ok) {
            EXPECT_EQ(text, c.text) << c.fixture;
        }
    }
}

// A disc image with one audio track, and the track file the desktop shows for it.
TEST_F(FileInfoTest, ACdTrackIsProbedThroughTheCdReader) {
    const fs::path dir = fs::temp_directory_path() / ("cda_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // CD audio plays 75 sectors a second, so this is two seconds: 150 sectors of 2352 bytes, or
    // 352,800 bytes of silence.
    const uint32_t sectors = 75 * 2;
    {
        // The streams live in a block of their own so that they are closed, and their bytes
        // written out, before the probe opens the files.
        std::ofstream bin(dir / "disc.bin", std::ios::binary);
        std::vector<char> silence(2352 * sectors, 0);
        bin.write(silence.data(), static_cast<std::streamsize>(silence.size()));
        std::ofstream cue(dir / "disc.cue");
        cue << "FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
        std::ofstream cda(dir / "Track01.cda", std::ios::binary);
        cda << CdaFileBytes(CdaTrackFile{1, 0, 0, sectors});
    }
    // The variable leads the CD reader to the cue sheet, so it must be set before the probe. It is
    // cleared afterwards because the image is deleted and later tests share the environment.
    setenv("MINITOLUMI_CDROM", (dir / "disc.cue").c_str(), 1);
    std::string text;
    EXPECT_TRUE(ProbeAudioFormat((dir / "Track01.cda").string(), text));
    EXPECT_EQ(text, "44100Hz 16Bit ステレオ");
    unsetenv("MINITOLUMI_CDROM");
    fs::remove_all(dir);
}

// The thread in the open dialog: it follows the selection and probes each newly shown file once.
TEST_F(FileInfoTest, TheThreadShowsNameAndFormatAndProbesOnlyNewFiles) {
    const std::string a = Fixture("tone_44100_16_stereo.wav");
    const std::string b = Fixture("tone_8000_8_mono.wav");
    const std::string text = Fixture("text.mp3");
    // Cancelling makes RunDialog return false, which is the result expected here.
    ASSERT_TRUE(
        RunDialog([&](HWND dialog, HWND panel) {
            // Waits for n more passes of the thread, counted from this call. Callers ask for two
            // because the first to finish may have begun before the selection changed; the second
            // began after it.
            auto passes = [](uint32_t n) {
                const uint32_t start = InfoPassCount();
                return WaitFor([&] { return InfoPassCount() >= start + n; });
            };
            // The counter is compared with its value at the start, since it need not be zero here.
            const uint32_t probes = InfoProbeCount();
            EXPECT_EQ(GetDlgItemText(panel, kInfoName), "ファイル名");
            SetDialogCurrentFile(dialog, a);
            ASSERT_TRUE(WaitFor([&] { return GetDlgItemText(panel, kInfoFormat) != "-"; }));
            EXPECT_EQ(GetDlgItemText(panel, kInfoName), "tone_44100_16_stereo.wav");
            EXPECT_EQ(GetDlgItemText(panel, kInfoFormat), "44100Hz 16Bit ステレオ");

            // An empty path, a missing file, and the same file again change nothing.
            for (const std::string& p : {std::string(), Fixture("missing.wav"), a}) {
                SetDialogCurrentFile(dialog, p);
                ASSERT_TRUE(passes(2));
                EXPECT_EQ(GetDlgItemText(panel, kInfoName), "tone_44100_16_stereo.wav");
            }
            EXPECT_EQ(InfoProbeCount(), probes + 1);

            // Each selection is waited for before the next is made. Otherwise the thread could
            // miss one and the count of four below would not hold.
            SetDialogCurrentFile(dialog, text);
            ASSERT_TRUE(WaitFor([&] { return GetDlgItemText(panel, kInfoName) == "text.mp3"; }));
            ASSERT_TRUE(WaitFor([&] { return GetDlgItemText(panel, kInfoFormat) == "-"; }));
            SetDialogCurrentFile(dialog, b);
            ASSERT_TRUE(WaitFor(
                [&] { return GetDlgItemText(panel, kInfoFormat) == " 8000Hz  8Bit モノラル"; }));
            // The first file is probed again on its return: a path is new when it differs from the
            // one shown last, not when it was never seen.
            SetDialogCurrentFile(dialog, a);
            ASSERT_TRUE(WaitFor(
                [&] { return GetDlgItemText(panel, kInfoFormat) == "44100Hz 16Bit ステレオ"; }));
            EXPECT_EQ(InfoProbeCount(), probes + 4) << "a, text, b, a: each a new file";

            // While the thumb is dragged the box stays as it is.
            trackDragging = true;
            // The two passes give the thread time to pick up the new path, so an unchanged name
            // means that it held back.
            SetDialogCurrentFile(dialog, b);
            ASSERT_TRUE(passes(2));
            EXPECT_EQ(GetDlgItemText(panel, kInfoName), "tone_44100_16_stereo.wav");
            trackDragging = false;
            CancelDialog(dialog);
        }) == false);
}

} // namespace

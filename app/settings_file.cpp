/*
 * Loads the user's choices from an ini file into Settings and BatchState, and writes them back as
 * text. ReadKey and WriteKey go through SettingsFilePath, so reads and writes meet in one file,
 * and numbers pass through atoi one way and IntToText the other. ReadSettings must run before the
 * window is created, because it settles the window's position.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "pipeline/batch_state.h"
#include "pipeline/settings.h"
#include "platform/win/files.h"
#include "platform/win/private_profile.h"
#include "platform/win/window.h"

namespace {

constexpr const char* kSettingSection = "Setting";
constexpr const char* kVersionSection = "Version";
constexpr const char* kVersion = "4.10";
constexpr const char* kFileName = "MiniTolumi.ini";

// Any length: a folder path in UTF-8 easily passes what a fixed buffer would hold.
std::string ReadKey(const char* key, const char* fallback) {
    return GetPrivateProfileString(kSettingSection, key, fallback, SettingsFilePath());
}

void WriteKey(const char* key, const std::string& value) {
    WritePrivateProfileString(kSettingSection, key, value.c_str(), SettingsFilePath());
}

const char* BoolText(bool value) {
    return value ? "1" : "0";
}

} // namespace

std::string SettingsFilePath() {
    // The name is appended directly, so settingsFolder has to end with a separator.
    return GetProgramPlaces().settingsFolder + kFileName;
}

void AdoptOldSettingsFile(const ProgramPlaces& places) {
    if (places.settingsFolder == places.dataFolder)
        return;
    const std::filesystem::path now = places.settingsFolder + kFileName;
    const std::filesystem::path old = places.dataFolder + kFileName;
    std::error_code ec;
    // A settings file already in the new place wins, and an old path that is absent or cannot be
    // examined counts as nothing to adopt.
    if (std::filesystem::exists(now, ec) || !std::filesystem::is_regular_file(old, ec))
        return;
    // A failed copy only sets ec, which nobody reads: the start goes on and missing keys take
    // their defaults.
    std::filesystem::copy_file(old, now, std::filesystem::copy_options::skip_existing, ec);
}

void IntToText(int32_t value, char* text) {
    if (value <= 0) {
        std::strcpy(text, "0");
        return;
    }
    // Digits come out lowest first, 407 as 7, 0, 4, and are reversed into text. The largest
    // int32_t has 10 digits, so 12 characters also hold the terminator.
    char digits[12];
    int n = 0;
    for (; value > 0; value /= 10)
        digits[n++] = static_cast<char>('0' + value % 10);
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
}

std::string IntToText(int32_t value) {
    char text[12];
    IntToText(value, text);
    return text;
}

void ReadSettings() {
    AdoptOldSettingsFile(GetProgramPlaces());
    Settings& s = GetSettings();
    s.changeWavFormat = ReadKey("ChangeWavFormat", "0") == "1";
    GetBatchState().mode = static_cast<DecodeMode>(std::atoi(ReadKey("DecodeMode", "0").c_str()));
    s.wavFormat = std::atoi(ReadKey("WavFormat", "15").c_str());
    // The empty fallback tells a missing key from a stored one, which the number read next cannot:
    // a missing key and a stored 15 both give 15.
    s.mp3FormatStored = !ReadKey("Mp3Format", "").empty();
    s.mp3Format = std::atoi(ReadKey("Mp3Format", "15").c_str());
    s.wmaFormat = std::atoi(ReadKey("WmaFormat", "15").c_str());
    // Only 1 turns this on; the fallback 15 therefore means off.
    s.riff = std::atoi(ReadKey("Riff", "15").c_str()) == 1;
    s.dialogLeft = std::atoi(ReadKey("rDialogWindow.left", "0").c_str());
    s.dialogTop = std::atoi(ReadKey("rDialogWindow.top", "0").c_str());
    s.windowLeft = std::atoi(ReadKey("rTolumiWindow.left", "-1").c_str());
    s.windowTop = std::atoi(ReadKey("rTolumiWindow.top", "-1").c_str());

    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (s.windowLeft == -1)
        s.windowLeft = (desktop.right - 100) / 2;
    if (s.windowTop == -1)
        s.windowTop = (desktop.bottom - 40) / 2;

    // The text NULL marks a missing key, so initialDir then keeps the value it had. An empty
    // stored value does replace it.
    std::string dir = ReadKey("InitialDir", "NULL");
    if (dir != "NULL")
        s.initialDir = dir;

    // Read, never written: a user's own line, which the file keeps where it stands.
    s.jobs = std::max(0, std::atoi(ReadKey("Jobs", "0").c_str()));
}

void WriteBatchSettings() {
    const Settings& s = GetSettings();
    WriteKey("ChangeWavFormat", BoolText(s.changeWavFormat));
    WriteKey("Riff", BoolText(s.riff));
    WriteKey("DecodeMode", IntToText(static_cast<int32_t>(GetBatchState().mode)));
    WriteKey("WavFormat", IntToText(s.wavFormat));
    WriteKey("Mp3Format", IntToText(s.mp3Format));
    WriteKey("WmaFormat", IntToText(s.wmaFormat));
    WriteKey("rDialogWindow.left", IntToText(s.dialogLeft));
    WriteKey("rDialogWindow.top", IntToText(s.dialogTop));
    WriteKey("InitialDir", s.initialDir);
    WritePrivateProfileString(kVersionSection, "Version", kVersion, SettingsFilePath());
}

void WriteWindowPosition() {
    // IntToText gives "0" for a negative coordinate, so -1, which asks for centring, is never
    // written here and such a window returns at 0.
    WriteKey("rTolumiWindow.left", IntToText(GetSettings().windowLeft));
    WriteKey("rTolumiWindow.top", IntToText(GetSettings().windowTop));
}

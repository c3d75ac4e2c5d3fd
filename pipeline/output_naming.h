#pragma once

#include <functional>
#include <string>
#include <string_view>

// Where an output file goes: beside its source with the new extension, or, for a source on a
// CD or DVD, in the folder "output/" of the program's folder. An existing file is never
// overwritten: "name_2.ext", "name_3.ext", … is taken instead.
//
// A name is claimed, never shared: the chosen name is created as an empty file in the same step
// (create-new), and a name another process or program took between the check and the creation
// makes the next counter be tried. The claim is kept in BatchState (outputPath, outputClaim) for
// ReleaseOutputClaim. A name that cannot be created for another reason (a read-only folder, a
// name too long) is still the result; the writer's open then fails and says why.
//
// Fills `output` and sets BatchState.outputFolderNote ("みにとるみ outputフォルダ" when the
// output folder is used, else empty). `extension` has no dot ("wav"). The last '.' of the path
// at or after its second byte starts the replaced extension (a dot in a folder name counts, as
// in "/Disc.2/track" → "/Disc.wav"); a path with no such dot gets ".ext" appended. UI thread.
void MakeOutputPath(std::string_view source, std::string& output, std::string_view extension);

// The path MakeOutputPath starts from for `source`, without its extension and before any counter:
// the folder and stem every candidate name shares. Creates nothing. UI thread.
std::string OutputStem(std::string_view source);

// Whether two sources with these stems can be offered one same name ("a" and "a", or "a_2" and
// "a" whose second name is "a_2"): sources converted at once claim such names in turn, so
// that each gets the name a one-at-a-time run gives it.
bool OutputStemsMayMeet(std::string_view a, std::string_view b);

// The two questions MakeOutputPath asks the system; tests answer them with fakes.
struct OutputPlaces {
    std::function<bool(std::string_view path)> isOnCdRom{};
    std::function<std::string()> programFolder{}; // with a trailing '/'
    // Called with a free name just before it is created; tests take the name here.
    std::function<void(const std::string& candidate)> beforeCreate{};
};
// Replaces the answers; an empty member restores the system's.
void SetOutputPlaces(OutputPlaces places);

// Lets go of the current claim: the file is removed when it is still empty. UI thread; safe
// with no claim.
void ReleaseOutputClaim();

inline constexpr const char* kOutputFolderNote = "みにとるみ outputフォルダ";

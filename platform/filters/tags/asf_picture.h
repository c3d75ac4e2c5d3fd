#pragma once

#include <string>
#include <vector>

#include "platform/filters/tags/media_tags.h"

// The front cover of a WMA file, which libavformat's ASF muxer does not write. The muxer is
// given placeholder "WM/Picture" text attributes, so it lays the header out with room for the
// picture, and FillAsfPicture puts the picture there once the header is final.
//
// A picture that fits one attribute of the extended content description (64 KiB) takes the
// place of its one placeholder. A larger one goes where players look for large values, the
// metadata library in the header extension: the placeholders are taken out, the library is
// added, and a padding object keeps the header its size, so the data after it stays in place.

// A placeholder attribute for the muxer's metadata. The muxer keeps one value a key, so the
// placeholders of a large picture have keys of their own: "WM/Picture", "WM/Picture#1", ...
struct AsfPlaceholder {
    std::string key, text;
};

// The placeholders; none when there is no cover, the picture's kind is not one players show, or
// it is larger than a header is read back (32 MiB).
std::vector<AsfPlaceholder> AsfPicturePlaceholders(const MediaTags& tags);

// Writes the picture over the placeholders in the finished file (open for reading and
// writing). False when the header does not hold the placeholders' room.
bool FillAsfPicture(int fd, const MediaTags& tags);

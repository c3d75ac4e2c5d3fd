#pragma once

#include <string>

#include "platform/filters/media_tags.h"

// The front cover of a WMA file: a "WM/Picture" attribute of the extended content description,
// which libavformat's ASF muxer does not write. The muxer is given a placeholder attribute of
// the picture's size, so it lays the header out with room for it, and FillAsfPicture turns the
// placeholder into the picture once the header is final. An attribute holds at most 64 KiB.

// The placeholder's text, for the metadata key "WM/Picture"; empty when there is no cover, the
// picture's kind is not one players show, or it does not fit an attribute.
std::string AsfPicturePlaceholder(const MediaTags& tags);

// Writes the picture over the placeholder in the finished file (open for reading and writing).
// False when the header holds no placeholder that fits.
bool FillAsfPicture(int fd, const MediaTags& tags);

#pragma once

#include <cstdint>
#include <vector>

#include "platform/filters/tags/media_tags.h"

// The ID3v2 tag that starts a plain MP3 file with these tags, as libavformat's MP3 muxer writes
// it: version 2.3, which common players read (text beyond ASCII in UTF-16), the cover as the
// front-cover picture. Empty when there are no tags, so such a file starts with its audio. A
// cover the muxer refuses is left out and the text kept; either loss is logged under "id3".
std::vector<uint8_t> Id3v2Tag(const MediaTags& tags);

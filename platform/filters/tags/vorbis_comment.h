#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/filters/tags/media_tags.h"

struct AVFormatContext;

// The source's tags in the Vorbis comment form that FLAC and Ogg files hold, and its cover as a
// FLAC PICTURE block, which Ogg carries base64-coded in the comment METADATA_BLOCK_PICTURE.

// The fields in the order written: TITLE, ARTIST, ALBUM, ALBUMARTIST, TRACKNUMBER, TRACKTOTAL,
// DISCNUMBER, DISCTOTAL, DATE, GENRE, DESCRIPTION (the comment; the name Ogg muxers write it
// under too); what the source lacks is left out. A number given with its total ("3/12") goes as
// the number and the total in fields of their own.
std::vector<std::pair<std::string, std::string>> VorbisCommentFields(const MediaTags& tags);

// The comment header's body, all lengths 32-bit little-endian:
//   0      vendor length V
//   4      vendor string (UTF-8, V bytes)
//   4+V    field count N
//   8+V    N times: length L, then L bytes "KEY=value"
std::vector<uint8_t> VorbisCommentBody(const MediaTags& tags, std::string_view vendor);

// The body of a FLAC PICTURE block for the cover, all numbers 32-bit big-endian; empty when the
// source has no cover:
//   0      picture type (3: front cover)
//   4      MIME type length M, then M bytes of ASCII ("image/png", ...)
//   8+M    description length (0: none)
//   12+M   width, height, colour depth (0: not stated), colours used (0: not indexed)
//   28+M   picture data length D, then the D bytes of the picture file
std::vector<uint8_t> FlacPictureBody(const MediaTags& tags);

// Sets the fields, and the cover as METADATA_BLOCK_PICTURE, in an Ogg muxer's metadata; the
// muxer writes them as they stand into its comment header.
void PutVorbisComments(AVFormatContext* format, const MediaTags& tags);

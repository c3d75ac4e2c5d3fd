#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dshow/interfaces.h"

struct AVFormatContext;

// What a source says about its content, carried to the outputs that hold tags (the plain MP3
// form and WMA). Texts are UTF-8, empty when the source has none; numbers are as the source
// writes them ("3/12" when it gives the total).
struct MediaTags {
    std::string title, artist, album, albumArtist, track, disc, date, genre, comment;
    std::vector<uint8_t> cover; // the picture file's bytes (the front cover when marked)
    int coverCodec = 0;         // its libavcodec id (MJPEG, PNG, ...)
    int coverWidth = 0, coverHeight = 0;

    bool Empty() const;
    bool operator==(const MediaTags&) const = default;
};

// The container's and its first audio stream's tags (libavformat's common keys, whatever the
// format: ID3, Vorbis comments, MP4 atoms, ASF attributes, RIFF INFO, Matroska tags) and its
// attached picture.
MediaTags ReadMediaTags(const AVFormatContext* format);

// Sets the tags in a muxer's metadata under libavformat's common keys, which each muxer writes
// in its own form; for ASF the year goes under WM/Year and the track is its number alone, as
// readers look for them there. The cover is the caller's: muxers take pictures as streams.
void PutMuxerTags(AVFormatContext* format, const MediaTags& tags);

// Answered by a filter that reads a container (the splitters).
struct IMediaTagSource : IUnknown {
    static constexpr IID kIid = MakeGuid("{6C1E9A52-3F0B-4D7E-9B21-5A4C7E8D0F13}");
    virtual HRESULT GetMediaTags(MediaTags* tags) = 0;

protected:
    ~IMediaTagSource() = default;
};
inline constexpr IID IID_IMediaTagSource = IMediaTagSource::kIid;

// The tags of the source that feeds `input` (an input pin): the first filter upstream that
// reads a container. Empty when there is none.
MediaTags UpstreamTags(IPin* input);

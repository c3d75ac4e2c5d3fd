#pragma once

#include <string_view>

#include "platform/dshow/filter_descriptor.h"
#include "platform/dshow/media_type.h"

// "Stream Writer": writes the coded audio stream its input pin receives, packet for packet and
// without decoding, into a container file that libavformat's muxer for the file's extension
// lays out (".m4a", ".opus", ".ogg", ".flac", ".mp3", ".mka", ...). The file is named through
// IFileSinkFilter.
//
// Input: MEDIATYPE_Audio with a wave format block that names a known codec. When the upstream
// pin answers ICodedStream (coded_stream.h) the stream's own codec parameters and time stamps
// are written and a packet that came in several samples is joined again; otherwise the
// parameters come from the media type, every sample is a packet, and the sample times are its
// times.
//
// The source's tags (media_tags.h) go into the container's own tags (Vorbis comments for Ogg,
// vorbis_comment.h), and its cover into MP4 (covr) and Ogg (METADATA_BLOCK_PICTURE); other
// containers get no cover.
//
// The file is created (truncated) and the container's header written when the filter pauses
// from Stopped; a container that cannot hold the stream fails that state change and leaves no
// file behind. The trailer is written and the file closed at the end of the stream, or when the
// filter stops before it (the file is then complete up to the last packet). A failed write ends
// the stream with EC_ERRORABORT; a container that keeps its index at the end (MP4, MOV) cannot
// be read without its trailer, so after a failure it is emptied again rather than left
// unreadable under its name. It is a renderer: after the end of the stream the graph hears
// EC_COMPLETE. IMediaSeeking: CanGetCurrentPos, the segment start plus the end time of the last
// sample written. IHomeContainer: HomeExtension below, for a builder that names the file first.
extern const FilterDescriptor kStreamWriterDescriptor;

// The extension (no dot) of the file type a coded audio stream of this type is at home in:
// "m4a" for AAC and ALAC, "opus", "ogg" for Vorbis, "flac", "mp3", "mp2", "ac3", "eac3", "dts",
// "wav" for integer or float PCM that a RIFF/WAVE "fmt " chunk describes as it stands (format
// tags 1 and 3), and "mka" for everything else.
std::string_view HomeExtension(const AM_MEDIA_TYPE& mt);

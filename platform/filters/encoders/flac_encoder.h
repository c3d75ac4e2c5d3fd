#pragma once

#include "platform/dshow/filter_descriptor.h"

// "FLAC Encoder": integer PCM (16 or 24 bits, 1 to 8 channels, the rate as it comes) to a whole
// FLAC file, delivered as the bytes of the file to a writer that writes them as they come (the
// Dump filter): the head (STREAMINFO, a seek table, the source's tags as Vorbis comments, its
// cover as a PICTURE block, padding), then the frames (flac_chunk_encoder.h), and, once the
// stream is whole, STREAMINFO's totals and MD5 and the seek table written back through the
// writer's IStream (flac_file_framing.h). Lossless: the file decodes to the samples it was given.
//
// IAudioEncoderSettings: SetQuality takes the compression level, 0 to 8 (5 unless told);
// SetExpectedDuration sizes the seek table. Output samples carry the times of the frames they
// complete, so the writer's position is the part of the stream coded.
extern const FilterDescriptor kFlacEncoderDescriptor;

#include "platform/filters/tags/id3_tag.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "platform/com/debug_log.h"
#include "platform/filters/common/av_error.h"

namespace {

constinit DebugCategory kLog("id3");

// Writes the tag alone: the muxer's header with no audio after it, into memory. Empty when it
// worked, else what failed.
std::string WriteTag(AVFormatContext* fmt, const MediaTags& tags) {
    AVStream* audio = avformat_new_stream(fmt, nullptr);
    if (!audio)
        return "out of memory";
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_MP3;
    audio->codecpar->sample_rate = 44100;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    AVStream* picture = nullptr;
    if (!tags.cover.empty()) {
        picture = avformat_new_stream(fmt, nullptr);
        if (!picture)
            return "out of memory";
        picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        picture->codecpar->codec_id = AVCodecID(tags.coverCodec);
        // The muxer asks for a picture's size, though the tag does not hold it.
        picture->codecpar->width = std::max(tags.coverWidth, 1);
        picture->codecpar->height = std::max(tags.coverHeight, 1);
        picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
        av_dict_set(&picture->metadata, "comment", "Cover (front)", 0);
    }
    PutMuxerTags(fmt, tags);
    // Only what the source said: no encoder name of our own.
    fmt->flags |= AVFMT_FLAG_BITEXACT;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "id3v2_version", "3", 0);
    av_dict_set(&options, "write_xing", "0", 0); // LAME's own frame follows
    int rc = avformat_write_header(fmt, &options);
    av_dict_free(&options);
    if (rc < 0)
        return "avformat_write_header: " + LibavErrorText(rc);
    if (picture) { // the muxer writes the tag once it has the picture
        AVPacket* pkt = av_packet_alloc();
        if (!pkt || av_new_packet(pkt, int(tags.cover.size())) < 0) {
            av_packet_free(&pkt);
            return "out of memory";
        }
        std::copy(tags.cover.begin(), tags.cover.end(), pkt->data);
        pkt->stream_index = picture->index;
        pkt->pts = pkt->dts = 0;
        pkt->flags |= AV_PKT_FLAG_KEY;
        rc = av_write_frame(fmt, pkt);
        av_packet_free(&pkt);
        if (rc < 0)
            return "the cover: " + LibavErrorText(rc);
    }
    rc = av_write_trailer(fmt);
    return rc < 0 ? "av_write_trailer: " + LibavErrorText(rc) : std::string();
}

// The tag's bytes, or empty with what failed in `why`.
std::vector<uint8_t> MakeTag(const MediaTags& tags, std::string* why) {
    std::vector<uint8_t> out;
    AVFormatContext* fmt = nullptr;
    if (int rc = avformat_alloc_output_context2(&fmt, nullptr, "mp3", nullptr); rc < 0 || !fmt) {
        *why = "no MP3 muxer: " + LibavErrorText(rc);
        return out;
    }
    if (int rc = avio_open_dyn_buf(&fmt->pb); rc < 0) {
        *why = "avio_open_dyn_buf: " + LibavErrorText(rc);
    } else {
        *why = WriteTag(fmt, tags);
        uint8_t* bytes = nullptr;
        int size = avio_close_dyn_buf(fmt->pb, &bytes);
        fmt->pb = nullptr;
        if (why->empty() && size > 10 && bytes && bytes[0] == 'I' && bytes[1] == 'D' &&
            bytes[2] == '3')
            out.assign(bytes, bytes + size);
        else if (why->empty())
            *why = "the muxer wrote no ID3v2 tag";
        av_free(bytes);
    }
    avformat_free_context(fmt);
    return out;
}

} // namespace

std::vector<uint8_t> Id3v2Tag(const MediaTags& tags) {
    if (tags.Empty())
        return {};
    std::string why;
    std::vector<uint8_t> out = MakeTag(tags, &why);
    // A cover the muxer refuses costs the cover, not the text of the tag.
    if (out.empty() && !tags.cover.empty()) {
        DEBUG_LOG(kLog, LogLevel::Warning, "the cover is left out: %s", why.c_str());
        MediaTags text = tags;
        text.cover.clear();
        if (!text.Empty())
            out = MakeTag(text, &why);
    }
    if (out.empty() && !why.empty())
        DEBUG_LOG(kLog, LogLevel::Warning, "no ID3v2 tag: %s", why.c_str());
    return out;
}

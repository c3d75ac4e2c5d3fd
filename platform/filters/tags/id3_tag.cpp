#include "platform/filters/tags/id3_tag.h"

#include <algorithm>
#include <optional>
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

// A text as ID3v2.3 writes it, as libavformat does: ISO-8859-1 (encoding 0) when it is ASCII,
// else UTF-16 with a byte order mark (encoding 1). Nullopt for text that is not UTF-8.
struct Id3Text {
    uint8_t encoding = 0;
    std::vector<uint8_t> bytes; // without a terminator
};
std::optional<Id3Text> EncodeId3Text(const std::string& text) {
    Id3Text out;
    if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) {
        out.bytes.assign(text.begin(), text.end());
        return out;
    }
    out.encoding = 1;
    out.bytes = {0xFF, 0xFE};
    for (size_t i = 0; i < text.size();) {
        const uint8_t lead = uint8_t(text[i]);
        const int length = lead < 0x80       ? 1
                           : lead >> 5 == 6  ? 2
                           : lead >> 4 == 14 ? 3
                           : lead >> 3 == 30 ? 4
                                             : 0;
        if (length == 0 || i + length > text.size())
            return std::nullopt;
        uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            const uint8_t next = uint8_t(text[i + k]);
            if (next >> 6 != 2)
                return std::nullopt;
            code = code << 6 | (next & 0x3F);
        }
        i += size_t(length);
        const auto unit = [&](uint32_t u) {
            out.bytes.push_back(uint8_t(u));
            out.bytes.push_back(uint8_t(u >> 8));
        };
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 | (code >> 10));
            unit(0xDC00 | (code & 0x3FF));
        } else {
            unit(code);
        }
    }
    return out;
}

// The comment frame of ID3v2.3, where readers look for a comment: "COMM", its size (32 bits,
// big-endian), two flag bytes, then the encoding, the language ("eng", which readers take for
// the default whatever the text is in), an empty short description with its terminator, and
// the text.
std::optional<std::vector<uint8_t>> CommentFrame(const std::string& comment) {
    const auto text = EncodeId3Text(comment);
    if (!text)
        return std::nullopt;
    std::vector<uint8_t> body = {text->encoding, 'e', 'n', 'g'};
    if (text->encoding == 1)
        body.insert(body.end(), {0xFF, 0xFE, 0, 0});
    else
        body.push_back(0);
    body.insert(body.end(), text->bytes.begin(), text->bytes.end());
    std::vector<uint8_t> frame = {'C', 'O', 'M', 'M'};
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(uint8_t(body.size() >> shift));
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Puts `frame` first in a tag of version 2.3 without flags, whose size (28 bits, 7 a byte) then
// grows by the frame's. False when the tag is not of that form.
bool InsertFrame(std::vector<uint8_t>& tag, const std::vector<uint8_t>& frame) {
    if (tag.size() < 10 || tag[3] != 3 || tag[5] != 0)
        return false;
    uint32_t size = 0;
    for (int i = 6; i < 10; ++i)
        size = size << 7 | (tag[size_t(i)] & 0x7F);
    size += uint32_t(frame.size());
    if (size >> 28)
        return false;
    for (int i = 9; i >= 6; --i, size >>= 7)
        tag[size_t(i)] = uint8_t(size & 0x7F);
    tag.insert(tag.begin() + 10, frame.begin(), frame.end());
    return true;
}

// The tag libavformat writes: the muxer's header with no audio after it, into memory; empty,
// with what failed in `why`, when it writes none.
std::vector<uint8_t> MuxerTag(const MediaTags& tags, std::string* why) {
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
        if (why->empty() && size >= 10 && bytes && bytes[0] == 'I' && bytes[1] == 'D' &&
            bytes[2] == '3')
            out.assign(bytes, bytes + size);
        else if (why->empty())
            *why = "the muxer wrote no ID3v2 tag";
        av_free(bytes);
    }
    avformat_free_context(fmt);
    return out;
}

// The whole tag: the muxer's, with the comment as a COMM frame of its own (the muxer writes a
// comment as a TXXX frame named "comment").
std::vector<uint8_t> TagWithComment(const MediaTags& tags, std::string* why) {
    MediaTags rest = tags;
    rest.comment.clear();
    const auto comment = tags.comment.empty() ? std::nullopt : CommentFrame(tags.comment);
    std::vector<uint8_t> tag = MuxerTag(comment ? rest : tags, why);
    if (comment && !InsertFrame(tag, *comment))
        tag = MuxerTag(tags, why);
    return tag;
}

} // namespace

std::vector<uint8_t> Id3v2Tag(const MediaTags& tags) {
    if (tags.Empty())
        return {};
    std::string why;
    std::vector<uint8_t> tag = TagWithComment(tags, &why);
    // A cover the muxer refuses costs the cover, not the text of the tag.
    if (tag.size() <= 10 && !tags.cover.empty()) {
        DEBUG_LOG(kLog, LogLevel::Warning, "the cover is left out: %s", why.c_str());
        MediaTags text = tags;
        text.cover.clear();
        if (!text.Empty())
            tag = TagWithComment(text, &why);
    }
    if (tag.size() <= 10 && !why.empty())
        DEBUG_LOG(kLog, LogLevel::Warning, "no ID3v2 tag: %s", why.c_str());
    return tag.size() > 10 ? tag : std::vector<uint8_t>{};
}

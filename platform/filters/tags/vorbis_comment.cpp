/*
 * Turns a MediaTags into Vorbis comment fields and serialises them, with the cover as a FLAC
 * PICTURE body. VorbisCommentFields is the one place that picks names and order; both the binary
 * comment body and the muxer metadata are built from its list. Text lengths go out little-endian
 * and picture numbers big-endian, so the two Put helpers must not be swapped. The functions share
 * no state and can be called in any order.
 */
#include "platform/filters/tags/vorbis_comment.h"

#include <algorithm>

extern "C" {
#include <libavcodec/codec_desc.h>
#include <libavformat/avformat.h>
#include <libavutil/base64.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// "3/12" as "3" and "12"; a number without a total keeps an empty total.
std::pair<std::string, std::string> NumberAndTotal(const std::string& text) {
    const size_t slash = text.find('/');
    // "3/" gives "3" and an empty total, and "/12" an empty number and "12"; VorbisCommentFields
    // then drops whichever half is empty.
    if (slash == std::string::npos)
        return {text, {}};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

std::string MimeType(int codec) {
    const AVCodecDescriptor* d = avcodec_descriptor_get(AVCodecID(codec));
    if (d && d->mime_types && d->mime_types[0])
        return d->mime_types[0];
    // A codec without a registered MIME type still gets a non-empty type, so the picture is
    // written rather than dropped.
    return "image/";
}

} // namespace

std::vector<std::pair<std::string, std::string>> VorbisCommentFields(const MediaTags& tags) {
    const auto [track, tracks] = NumberAndTotal(tags.track);
    const auto [disc, discs] = NumberAndTotal(tags.disc);
    // The table points at the split strings above and at the caller's tags, so it must not outlive
    // this call; the list returned holds copies.
    const std::pair<const char*, const std::string*> all[] = {
        {"TITLE", &tags.title},         {"ARTIST", &tags.artist},
        {"ALBUM", &tags.album},         {"ALBUMARTIST", &tags.albumArtist},
        {"TRACKNUMBER", &track},        {"TRACKTOTAL", &tracks},
        {"DISCNUMBER", &disc},          {"DISCTOTAL", &discs},
        {"DATE", &tags.date},           {"GENRE", &tags.genre},
        {"DESCRIPTION", &tags.comment},
    };
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& [key, value] : all)
        if (!value->empty())
            fields.emplace_back(key, *value);
    return fields;
}

std::vector<uint8_t> VorbisCommentBody(const MediaTags& tags, std::string_view vendor) {
    const auto fields = VorbisCommentFields(tags);
    std::vector<uint8_t> out;
    PutLe32(out, uint32_t(vendor.size()));
    out.insert(out.end(), vendor.begin(), vendor.end());
    PutLe32(out, uint32_t(fields.size()));
    for (const auto& [key, value] : fields) {
        // The length counts the "=" too: TITLE with "Song" gives 5 + 1 + 4 = 10, written as 0A 00
        // 00 00.
        PutLe32(out, uint32_t(key.size() + 1 + value.size()));
        out.insert(out.end(), key.begin(), key.end());
        out.push_back('=');
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}

std::vector<uint8_t> FlacPictureBody(const MediaTags& tags) {
    std::vector<uint8_t> out;
    if (tags.cover.empty())
        return out;
    const std::string mime = MimeType(tags.coverCodec);
    PutBe32(out, 3);
    PutBe32(out, uint32_t(mime.size()));
    out.insert(out.end(), mime.begin(), mime.end());
    PutBe32(out, 0);
    // A negative size would turn into a huge unsigned number, so it is written as 0.
    PutBe32(out, uint32_t(std::max(tags.coverWidth, 0)));
    PutBe32(out, uint32_t(std::max(tags.coverHeight, 0)));
    PutBe32(out, 0);
    PutBe32(out, 0);
    PutBe32(out, uint32_t(tags.cover.size()));
    out.insert(out.end(), tags.cover.begin(), tags.cover.end());
    return out;
}

void PutVorbisComments(AVFormatContext* format, const MediaTags& tags) {
    for (const auto& [key, value] : VorbisCommentFields(tags))
        av_dict_set(&format->metadata, key.c_str(), value.c_str(), 0);
    const std::vector<uint8_t> picture = FlacPictureBody(tags);
    // The limit keeps the base64 size within an int: 1610612730 bytes need 2147483641 characters
    // with the terminator, just below INT32_MAX.
    if (picture.empty() || picture.size() > (INT32_MAX / 4) * 3 - 3)
        return;
    const int size = AV_BASE64_SIZE(int(picture.size()));
    char* text = static_cast<char*>(av_malloc(size_t(size)));
    // With this flag the dictionary takes over the av_malloc'd text, so it is freed here only when
    // encoding failed.
    if (text && av_base64_encode(text, size, picture.data(), int(picture.size())))
        av_dict_set(&format->metadata, "METADATA_BLOCK_PICTURE", text, AV_DICT_DONT_STRDUP_VAL);
    else
        av_free(text);
}

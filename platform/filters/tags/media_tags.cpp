#include "platform/filters/tags/media_tags.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "platform/filters/common/upstream_walk.h"

namespace {

// The first of `keys` that the container or, failing that, its first audio stream holds
// (libavformat's keys are matched without regard to case).
std::string Lookup(const AVFormatContext* format, const AVStream* audio,
                   std::initializer_list<const char*> keys) {
    for (const AVDictionary* dict : {format->metadata, audio ? audio->metadata : nullptr})
        for (const char* key : keys)
            if (const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
                e && e->value && *e->value)
                return e->value;
    return {};
}

// "3" and a separate total of 12 read as "3/12", the form the common keys use.
std::string WithTotal(std::string number, const std::string& total) {
    if (!number.empty() && !total.empty() && number.find('/') == std::string::npos)
        number += "/" + total;
    return number;
}

// WM/Year holds a year: the four digits a date starts with, else the date as it stands.
std::string AsfYear(const std::string& date) {
    const bool year = date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4,
                                                      [](char c) { return c >= '0' && c <= '9'; });
    return year ? date.substr(0, 4) : date;
}

const AVStream* FirstAudio(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            return format->streams[i];
    return nullptr;
}

// The attached picture marked as the front cover, else the first one.
const AVStream* CoverStream(const AVFormatContext* format) {
    const AVStream* first = nullptr;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0)
            continue;
        const AVDictionaryEntry* kind = av_dict_get(st->metadata, "comment", nullptr, 0);
        if (kind && std::string(kind->value) == "Cover (front)")
            return st;
        if (!first)
            first = st;
    }
    return first;
}

} // namespace

bool MediaTags::Empty() const {
    return title.empty() && artist.empty() && album.empty() && albumArtist.empty() &&
           track.empty() && disc.empty() && date.empty() && genre.empty() && comment.empty() &&
           cover.empty();
}

MediaTags ReadMediaTags(const AVFormatContext* format) {
    MediaTags tags;
    if (!format)
        return tags;
    const AVStream* audio = FirstAudio(format);
    auto get = [&](std::initializer_list<const char*> keys) { return Lookup(format, audio, keys); };
    tags.title = get({"title"});
    tags.artist = get({"artist", "author"});
    tags.album = get({"album"});
    tags.albumArtist = get({"album_artist", "albumartist", "album artist"});
    tags.track = WithTotal(get({"track"}), get({"tracktotal", "totaltracks"}));
    tags.disc = WithTotal(get({"disc"}), get({"disctotal", "totaldiscs"}));
    tags.date = get({"date", "year", "WM/Year"});
    tags.genre = get({"genre"});
    tags.comment = get({"comment", "description"});
    if (const AVStream* cover = CoverStream(format)) {
        tags.cover.assign(cover->attached_pic.data,
                          cover->attached_pic.data + cover->attached_pic.size);
        tags.coverCodec = cover->codecpar->codec_id;
        tags.coverWidth = cover->codecpar->width;
        tags.coverHeight = cover->codecpar->height;
    }
    return tags;
}

void PutMuxerTags(AVFormatContext* format, const MediaTags& tags) {
    // The ASF muxer writes "date" under its own name, where readers look for WM/Year, and the
    // track as it stands, where WM/TrackNumber holds a number alone (the format has no total).
    const bool asf = format->oformat && std::strcmp(format->oformat->name, "asf") == 0;
    const std::string track = asf ? tags.track.substr(0, tags.track.find('/')) : tags.track;
    const std::string date = asf ? AsfYear(tags.date) : tags.date;
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &tags.title},
        {"artist", &tags.artist},
        {"album", &tags.album},
        {"album_artist", &tags.albumArtist},
        {"track", &track},
        {"disc", &tags.disc},
        {asf ? "WM/Year" : "date", &date},
        {"genre", &tags.genre},
        {"comment", &tags.comment},
    };
    for (const auto& [key, value] : fields)
        if (!value->empty())
            av_dict_set(&format->metadata, key, value->c_str(), 0);
}

MediaTags UpstreamTags(IPin* input) {
    MediaTags tags;
    ComPtr<IPin> output;
    if (!input || FAILED(input->ConnectedTo(output.Put())) || !output)
        return tags;
    VisitUpstream(output.Get(), [&](IBaseFilter* filter) {
        ComPtr<IMediaTagSource> source;
        return SUCCEEDED(filter->QueryInterface(IID_IMediaTagSource, source.PutVoid())) && source &&
               SUCCEEDED(source->GetMediaTags(&tags));
    });
    return tags;
}

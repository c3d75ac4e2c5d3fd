/*
 * Plays one track of an audio CD, named by a small RIFF track file, as 44.1 kHz 16-bit stereo PCM.
 * Load parses that file, opens the drive or disc image, checks that the disc carries the same
 * track and only then creates the output pin. While streaming, the pin's FillBuffer calls back
 * into the filter's Fill, which reads sectors through paranoia and advances next_. A seek stores
 * seekTo_ and restarts the pin, whose OnRestart has Reposition take the new place over. Positions
 * are kept in sectors from the start of the track and converted to time at the interfaces.
 */
#include "platform/filters/sources/cd_reader.h"

#include <sys/stat.h>

#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <cdio/paranoia/cdda.h>
#include <cdio/paranoia/paranoia.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "platform/com/ascii.h"
#include "platform/com/error_reason.h"
#include "platform/com/regular_file.h"
#include "platform/dshow/base/source_stream.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/wave_format.h"
#include "platform/filters/common/cur_file.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/common/seeking_base.h"

namespace {

constexpr uint32_t kSectorBytes = 2352; // CDIO_CD_FRAMESIZE_RAW
constexpr uint32_t kSectorsPerSecond = 75;
constexpr int kSectorsPerSample = 16; // about 0.2 s a sample
// Two seconds: minute/second/frame addresses on a CD count from 150 sectors before logical sector
// 0.
constexpr uint32_t kLeadInSectors = 150;

// Rounds down: 75 sectors are exactly one second, a single one is 133333 units of 100 ns. Convert
// running totals, not single steps, or the rounding errors add up.
REFERENCE_TIME SectorsToTime(int64_t sectors) {
    return sectors * kUnitsPerSecond / kSectorsPerSecond;
}

// Writes a sector count as frame, second, minute and a zero byte: 1000 sectors become 25, 13, 0,
// 0, as 13 * 75 + 25 = 1000.
void PutMsf(uint8_t* p, uint32_t sectors) {
    p[0] = uint8_t(sectors % 75);
    p[1] = uint8_t(sectors / 75 % 60);
    p[2] = uint8_t(sectors / 75 / 60);
    p[3] = 0;
}

// The opened disc: libcdio's device or image, and paranoia's reader over it.
struct Disc {
    CdIo_t* cdio = nullptr;
    cdrom_drive_t* drive = nullptr;
    cdrom_paranoia_t* paranoia = nullptr;

    // Releases in reverse order of opening, because paranoia reads through the drive and the drive
    // through cdio. The drive is closed by the call that leaves cdio alone, so cdio is destroyed
    // once, last. The null tests let OpenDisc drop a half-opened Disc on any early return.
    ~Disc() {
        if (paranoia)
            cdio_paranoia_free(paranoia);
        if (drive)
            cdio_cddap_close_no_free_cdio(drive);
        if (cdio)
            cdio_destroy(cdio);
    }
};

constinit DebugCategory kLog("cdreader");

// Opens MINITOLUMI_CDROM (default /dev/cdrom): a .cue or .toc path as a disc image. Null, with
// the calling thread's failure reason, when there is no readable disc.
std::unique_ptr<Disc> OpenDisc() {
    // libcdio's own log handler ends the process on an error (an unreadable cue sheet): keep
    // its messages out, the results say enough.
    static std::once_flag quiet;
    std::call_once(quiet, [] { cdio_log_set_handler([](cdio_log_level_t, const char*) {}); });
    const char* env = std::getenv("MINITOLUMI_CDROM");
    // An empty variable counts as unset.
    std::string device = env && *env ? env : "/dev/cdrom";
    auto disc = std::make_unique<Disc>();
    const bool image = EndsWithNoCase(device, ".cue") || EndsWithNoCase(device, ".toc");
    // An image must be a regular file and a drive a device: the library would wait on a FIFO.
    struct stat st {};
    // stat follows symbolic links, so a /dev/cdrom that links to the real drive node passes the
    // device test below.
    if (::stat(device.c_str(), &st) != 0) {
        SetErrorReason(device + ": " + ErrnoText(errno));
        return nullptr;
    }
    if (!(image ? S_ISREG(st.st_mode) : S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))) {
        SetErrorReason(device + (image ? ": not a regular file" : ": not a device"));
        return nullptr;
    }
    if (EndsWithNoCase(device, ".cue"))
        disc->cdio = cdio_open_cue(device.c_str());
    else if (EndsWithNoCase(device, ".toc"))
        disc->cdio = cdio_open_cdrdao(device.c_str());
    else
        disc->cdio = cdio_open(device.c_str(), DRIVER_DEVICE);
    if (!disc->cdio) {
        SetErrorReason(device + (image ? ": libcdio reads no disc image there"
                                       : ": no disc in the drive, or not readable"));
        return nullptr;
    }
    char* messages = nullptr;
    disc->drive = cdio_cddap_identify_cdio(disc->cdio, CDDA_MESSAGE_FORGETIT, &messages);
    // The library allocates this text, so it goes back through cdio_free, whether or not a drive
    // was identified.
    if (messages)
        cdio_free(messages);
    if (!disc->drive || cdio_cddap_open(disc->drive) != 0) {
        SetErrorReason(device + ": not an audio CD");
        return nullptr;
    }
    // An image holds its audio little-endian as written; do not let the reader guess the byte
    // order from the samples.
    if (image)
        disc->drive->bigendianp = 0;
    disc->paranoia = cdio_paranoia_init(disc->drive);
    if (!disc->paranoia) {
        SetErrorReason(device + ": out of memory");
        return nullptr;
    }
    // A real drive gets the full checks (without endless retries); an image reads as it is.
    cdio_paranoia_modeset(disc->paranoia, image ? PARANOIA_MODE_DISABLE
                                                : PARANOIA_MODE_FULL ^ PARANOIA_MODE_NEVERSKIP);
    return disc;
}

class CdReaderFilter;

// Holds no reading state of its own: filling and repositioning are forwarded to the filter. The
// back pointer is not counted; the filter owns the pin and so outlives it.
class CdAudioPin final : public CSourceStream {
public:
    CdAudioPin(CdReaderFilter* filter, CCritSec* lock, HRESULT* hr);

    // Accepts just the format the disc delivers, because Fill copies sectors unconverted.
    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt || (*mt)->majortype != MEDIATYPE_Audio || (*mt)->subtype != MEDIASUBTYPE_PCM)
            return VFW_E_TYPE_NOT_ACCEPTED;
        auto wfx = WaveFormatOf(mt->Raw());
        return wfx && wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nSamplesPerSec == 44100 &&
                       wfx->wBitsPerSample == 16 && wfx->nChannels == 2
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        // Compared with S_OK rather than tested with FAILED, so a success code that is not S_OK
        // also returns before the type is filled in.
        if (HRESULT hr = CheckSingleOffer(position, mt); hr != S_OK)
            return hr;
        *mt = MakePcmMediaType(44100, 16, 2);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
        // A full sample is 16 * 2352 = 37632 bytes. Fill works in whole sectors and fails if a
        // buffer cannot hold even one.
        return DecideBuffers(allocator, request, 4, int32_t(kSectorsPerSample * kSectorBytes),
                             int32_t(kSectorBytes));
    }

    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnRestart() override;

private:
    CdReaderFilter* reader_;
};

// Load creates the pin last, so a non-null pin_ means that the disc and the track's bounds are in
// place; the pin count, the duration and seeking rely on that. start_ is a sector of the disc,
// while next_ and seekTo_ count from the start of the track.
class CdReaderFilter final : public CBaseFilter,
                             public IFileSourceFilter,
                             public NormalRateSeeking {
public:
    DECLARE_IUNKNOWN

    CdReaderFilter() : CBaseFilter("CD reader", nullptr, &filterLock_, CLSID_CdReader) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        if (iid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return pin_ ? 1 : 0; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }

    // IFileSourceFilter. The track must be on the disc in the drive: the same number, an audio
    // track, starting at the recorded sector.
    HRESULT Load(std::string_view path, const AM_MEDIA_TYPE* mt) override {
        CAutoLock lock(filterLock_);
        if (path.empty())
            return E_INVALIDARG;
        // One track for the filter's life: another Load would replace disc_ under the pin's
        // thread. A Load that failed before the pin was made has changed no member and can be
        // repeated.
        if (pin_)
            return E_UNEXPECTED;
        std::string bytes;
        const std::string file(path);
        // The limit is one byte above the valid size, so that a longer file fails the size test
        // instead of passing by its first bytes.
        if (!ReadRegularFile(file, &bytes, kCdaFileBytes + 1))
            return FailWith(kLog, HRESULT_FROM_WIN32_FILE_NOT_FOUND(),
                            "open %s: not a readable file", file.c_str());
        if (bytes.size() != kCdaFileBytes)
            return FailWith(kLog, VFW_E_INVALID_FILE_FORMAT, "%s: not a CD track file",
                            file.c_str());
        auto track = ParseCdaFile({reinterpret_cast<const uint8_t*>(bytes.data()), kCdaFileBytes});
        if (!track)
            return FailWith(kLog, VFW_E_INVALID_FILE_FORMAT, "%s: not a CD track file",
                            file.c_str());

        auto disc = OpenDisc();
        if (!disc)
            return FailWith(kLog, VFW_E_NOT_FOUND, "%s", TakeErrorReason().c_str());
        const track_t first = cdio_get_first_track_num(disc->cdio);
        const track_t last = cdio_get_last_track_num(disc->cdio);
        // ParseCdaFile has limited the number to 1 to 99, so the casts to track_t keep its value.
        // The range is tested first, so the format is only queried for a track the disc has.
        if (first == CDIO_INVALID_TRACK || track->track < first || track->track > last ||
            cdio_get_track_format(disc->cdio, track_t(track->track)) != TRACK_FORMAT_AUDIO)
            return FailWith(kLog, VFW_E_NOT_FOUND, "the disc has no audio track %u",
                            unsigned(track->track));
        const lsn_t start = cdio_get_track_lsn(disc->cdio, track_t(track->track));
        const lsn_t end = cdio_get_track_last_lsn(disc->cdio, track_t(track->track));
        if (start == CDIO_INVALID_LSN || end == CDIO_INVALID_LSN ||
            start != lsn_t(track->startSector))
            return FailWith(kLog, VFW_E_NOT_FOUND,
                            "track %u of the disc is not the one %s was made from",
                            unsigned(track->track), file.c_str());
        // The last sector is inclusive, hence the + 1: sectors 1000 to 1999 make 1000. With that
        // track, a recorded length of 0 means all 1000, 600 plays 600, and 5000 is cut to 1000.
        const uint32_t onDisc = uint32_t(end - start + 1);
        sectors_ = std::min(track->sectors ? track->sectors : onDisc, onDisc);
        start_ = start;
        next_ = 0;
        disc_ = std::move(disc);
        path_ = std::string(path);
        HRESULT hr = S_OK;
        pin_ = std::make_unique<CdAudioPin>(this, &filterLock_, &hr);
        return hr;
    }
    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        CAutoLock lock(filterLock_);
        return AnswerCurFile(!path_.empty(), path_, MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM),
                             path, mt);
    }

    // IMediaSeeking
    HRESULT GetCapabilities(uint32_t* caps) override {
        if (!caps)
            return E_POINTER;
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* duration) override {
        if (!duration)
            return E_POINTER;
        if (!pin_)
            return E_UNEXPECTED;
        *duration = SectorsToTime(sectors_);
        return S_OK;
    }
    // The end of the last sample filled, which runs ahead of what is heard by the samples still
    // queued. It is 0 before a track is loaded.
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position)
            return E_POINTER;
        *position = SectorsToTime(next_);
        return S_OK;
    }
    HRESULT GetStopPosition(REFERENCE_TIME* stop) override { return GetDuration(stop); }
    // Moves the current position only; the stop position stays at the end of the track, and the
    // stop arguments are not read. A relative move counts from next_, the fill position, and
    // targets outside the track are clamped to its ends.
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t currentFlags, REFERENCE_TIME* stop,
                         uint32_t stopFlags) override {
        if (!pin_)
            return E_UNEXPECTED;
        const uint32_t how = currentFlags & AM_SEEKING_PositioningBitsMask;
        if (how == AM_SEEKING_NoPositioning)
            return S_OK;
        if (!current)
            return E_POINTER;
        REFERENCE_TIME target = *current;
        if (how == AM_SEEKING_RelativePositioning)
            target += SectorsToTime(next_);
        else if (how != AM_SEEKING_AbsolutePositioning)
            return E_INVALIDARG;
        const REFERENCE_TIME duration = SectorsToTime(sectors_);
        target = std::clamp<REFERENCE_TIME>(target, 0, duration);
        // Rounds down to a whole sector: 15000000 units (1.5 s) give 112.5, so sector 112, and
        // Restart is told that sector's own time, 14933333. seekTo_ must be set before Restart,
        // because Reposition reads it.
        seekTo_ = uint32_t(target * kSectorsPerSecond / kUnitsPerSecond);
        return pin_->Restart(SectorsToTime(seekTo_), duration);
    }

    // On the streaming thread: the next sectors of the track, S_FALSE at its end.
    HRESULT Fill(IMediaSample* sample) {
        if (next_ >= sectors_)
            return S_FALSE;
        uint8_t* dst = nullptr;
        if (FAILED(sample->GetPointer(&dst)) || !dst)
            return E_POINTER;
        const uint32_t room = uint32_t(sample->GetSize()) / kSectorBytes;
        // The last sample may be short: a track of 1000 sectors gives 62 samples of 16 sectors and
        // one of 8.
        const uint32_t count = std::min({room, uint32_t(kSectorsPerSample), sectors_ - next_});
        if (count == 0)
            return E_FAIL;
        // Seeks once after a reposition; from then on each cdio_paranoia_read moves paranoia's own
        // cursor one sector on. Code that sets next_ to another place must clear positioned_, as
        // Reposition does. Adding start_ turns the track's sector into the disc's.
        if (!positioned_) {
            cdio_paranoia_seek(disc_->paranoia, start_ + int32_t(next_), SEEK_SET);
            positioned_ = true;
        }
        for (uint32_t i = 0; i < count; ++i) {
            // Asked before each sector, because rereading a damaged spot can take long and a stop
            // should not wait for the whole sample.
            if (StopRequested())
                return S_FALSE;
            int16_t* data = cdio_paranoia_read(disc_->paranoia, nullptr);
            if (!data)
                return FailWith(kLog, E_FAIL, "the drive gave no sector %u of the track",
                                unsigned(next_ + i));
            // The buffer belongs to paranoia and is only good until the next read, so it is copied
            // at once and not freed.
            std::memcpy(dst + size_t(i) * kSectorBytes, data, kSectorBytes);
        }
        // Times count from the segment's start. After a seek to sector 112 the first full sample
        // runs from 0 to 17066666 - 14933333 = 2133333. Both ends come from absolute sector
        // counts, so each sample begins exactly where the one before ended.
        REFERENCE_TIME begin = SectorsToTime(next_) - segmentBase_;
        next_ += count;
        REFERENCE_TIME end = SectorsToTime(next_) - segmentBase_;
        HRESULT hr = sample->SetActualDataLength(int32_t(count * kSectorBytes));
        if (SUCCEEDED(hr))
            hr = sample->SetTime(&begin, &end);
        if (FAILED(hr))
            return hr;
        sample->SetSyncPoint(true);
        return S_OK;
    }

    // With the streaming thread stopped.
    void Reposition() {
        // Clearing positioned_ leaves the actual disc seek to the next Fill, on the streaming
        // thread.
        next_ = std::min(seekTo_, sectors_);
        segmentBase_ = SectorsToTime(next_);
        positioned_ = false;
    }

    bool StopRequested() const { return pin_ && pin_->StopRequested(); }

private:
    static HRESULT HRESULT_FROM_WIN32_FILE_NOT_FOUND() { return MakeHResult(0x80070002); }

    CCritSec filterLock_;
    // The declaration order ensures this: members are destroyed in reverse, so pin_ goes before
    // disc_.
    std::unique_ptr<Disc> disc_; // outlives the pin, whose thread reads it
    std::unique_ptr<CdAudioPin> pin_;
    std::string path_;
    lsn_t start_ = 0;
    uint32_t sectors_ = 0;
    // Atomic because the streaming thread advances it while position queries and relative seeks
    // read it without the lock.
    std::atomic<uint32_t> next_{0};
    uint32_t seekTo_ = 0;
    REFERENCE_TIME segmentBase_ = 0;
    bool positioned_ = false;
};

CdAudioPin::CdAudioPin(CdReaderFilter* filter, CCritSec* lock, HRESULT* hr)
    : CSourceStream("CD audio", filter, lock, hr, "Output"), reader_(filter) {}

HRESULT CdAudioPin::FillBuffer(IMediaSample* sample) {
    return reader_->Fill(sample);
}

HRESULT CdAudioPin::OnRestart() {
    reader_->Reposition();
    return S_OK;
}

constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr PinDescriptor kPins[] = {{"Output", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

// Checks the size first, which keeps the fixed offsets below within bounds. The RIFF length
// excludes its own 8-byte header, and "CDDA" must be followed directly by a 24-byte "fmt " chunk.
// The minute/second/frame copies at the end are not read, as they repeat the start and length.
std::optional<CdaTrackFile> ParseCdaFile(std::span<const uint8_t> b) {
    if (b.size() != kCdaFileBytes || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        GetLe32(&b[4]) != kCdaFileBytes - 8 || std::memcmp(&b[8], "CDDAfmt ", 8) != 0 ||
        GetLe32(&b[16]) != 24)
        return std::nullopt;
    CdaTrackFile t{};
    t.track = GetLe16(&b[22]);
    t.serial = GetLe32(&b[24]);
    t.startSector = GetLe32(&b[28]);
    t.sectors = GetLe32(&b[32]);
    if (t.track == 0 || t.track > 99)
        return std::nullopt;
    return t;
}

// The inverse of ParseCdaFile, which reads the same fields back as long as the track number is 1
// to 99.
std::string CdaFileBytes(const CdaTrackFile& t) {
    uint8_t b[kCdaFileBytes] = {};
    std::memcpy(b, "RIFF", 4);
    PutLe32(&b[4], kCdaFileBytes - 8);
    std::memcpy(&b[8], "CDDAfmt ", 8);
    PutLe32(&b[16], 24);
    PutLe16(&b[20], 1);
    PutLe16(&b[22], t.track);
    PutLe32(&b[24], t.serial);
    PutLe32(&b[28], t.startSector);
    PutLe32(&b[32], t.sectors);
    // The start is an address and gets the 150 sectors added, so sector 0 is stored as 0 min 2 s 0
    // frames; the length below is a difference and does not.
    PutMsf(&b[36], t.startSector + kLeadInSectors);
    PutMsf(&b[40], t.sectors);
    // The size is passed explicitly because the data contains zero bytes.
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

// With MERIT_DO_NOT_USE the graph builder does not pick this filter by itself; it has to be added
// explicitly.
const FilterDescriptor kCdReaderDescriptor = {
    CLSID_CdReader,   "CD reader", CLSID_LegacyAmFilterCategory,
    MERIT_DO_NOT_USE, kPins,       &CreateUnaggregatedFilter<CdReaderFilter>};

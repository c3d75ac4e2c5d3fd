#include "platform/filters/sources/file_source.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/com/error_reason.h"
#include "platform/dshow/base/base_filter.h"
#include "platform/filters/common/cur_file.h"
#include "platform/filters/common/filter_create.h"
#include "platform/filters/common/pin_negotiation.h"
#include "platform/filters/sources/byte_source.h"
#include "platform/filters/sources/demux_engine.h"
#include "platform/filters/sources/open_container.h"

namespace {

constinit DebugCategory kLog("filesource");

class FileSourceFilter;

// The container of a file whose source went before anything was read from it. The program
// builds a playback graph over a file only to ask its length, then the conversion graph over the
// same file: the second Load takes the first's container instead of reading the headers again.
// One slot, for the most recent file; a file changed in between is opened afresh.
class ParkedContainer {
public:
    static void Park(const FileIdentity& file, std::unique_ptr<DemuxEngine> engine) {
        engine->SetSource(nullptr);
        std::lock_guard guard(Lock());
        Slot() = {file, std::move(engine)};
    }
    static std::unique_ptr<DemuxEngine> Take(const FileIdentity& file) {
        std::lock_guard guard(Lock());
        Entry& slot = Slot();
        if (!slot.engine || !(slot.file == file))
            return nullptr;
        return std::move(slot.engine);
    }

private:
    struct Entry {
        FileIdentity file;
        std::unique_ptr<DemuxEngine> engine;
    };
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static Entry& Slot() {
        static Entry slot;
        return slot;
    }
};

// The output pin. IAsyncReader lives on a small object of its own because its BeginFlush and
// EndFlush mean something else than the pin's (which an output pin refuses). The container that
// Load opened waits on the pin for the splitter (IOpenContainer).
class FileSourcePin final : public CBasePin, public IOpenContainer {
public:
    DECLARE_IUNKNOWN
    FileSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, FileByteSource* file,
                  const GUID& subtype, std::unique_ptr<DemuxEngine> engine)
        : CBasePin("File source output", filter, lock, hr, "Output", PINDIR_OUTPUT),
          reader_(this, file), subtype_(subtype), engine_(std::move(engine)) {}

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IAsyncReader)
            return GetInterface(static_cast<IAsyncReader*>(&reader_), object);
        if (iid == IID_IOpenContainer)
            return GetInterface(static_cast<IOpenContainer*>(this), object);
        return CBasePin::NonDelegatingQueryInterface(iid, object);
    }

    HRESULT TakeContainer(std::unique_ptr<DemuxEngine>* engine) override {
        if (!engine)
            return E_POINTER;
        std::lock_guard guard(engineLock_);
        *engine = std::move(engine_);
        return *engine ? S_OK : S_FALSE;
    }
    void ReturnContainer(std::unique_ptr<DemuxEngine> engine) override {
        if (!engine || !engine->Untouched())
            return;
        engine->SetSource(reader_.file);
        std::lock_guard guard(engineLock_);
        if (!engine_)
            engine_ = std::move(engine);
    }
    // The container nobody took or that came back, for the filter to park as it goes.
    std::unique_ptr<DemuxEngine> LeftContainer() {
        std::lock_guard guard(engineLock_);
        return std::move(engine_);
    }

    HRESULT CheckMediaType(const CMediaType* mt) override {
        if (!mt)
            return E_POINTER;
        const AM_MEDIA_TYPE& t = mt->Raw();
        return t.majortype == MEDIATYPE_Stream && GuidMatches(t.subtype, subtype_)
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetMediaType(int position, CMediaType* mt) override {
        if (HRESULT hr = CheckSingleOffer(position, mt); hr != S_OK)
            return hr;
        *mt = MediaType(MEDIATYPE_Stream, subtype_);
        return S_OK;
    }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }

private:
    struct Reader final : IAsyncReader {
        Reader(FileSourcePin* pin, FileByteSource* file) : pin(pin), file(file) {}
        HRESULT QueryInterface(REFIID iid, void** object) override {
            return pin->QueryInterface(iid, object);
        }
        uint32_t AddRef() override { return pin->AddRef(); }
        uint32_t Release() override { return pin->Release(); }

        // pread keeps no position, so concurrent readers need no lock.
        HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer,
                         int32_t* read) override {
            if (!buffer || !read)
                return E_POINTER;
            *read = 0;
            if (flushing)
                return VFW_E_WRONG_STATE;
            return file->Read(position, length, buffer, read);
        }
        HRESULT Length(int64_t* total, int64_t* available) override {
            if (!total || !available)
                return E_POINTER;
            *total = *available = file->Size();
            return S_OK;
        }
        HRESULT BeginFlush() override {
            flushing = true;
            return S_OK;
        }
        HRESULT EndFlush() override {
            flushing = false;
            return S_OK;
        }

        FileSourcePin* pin;
        FileByteSource* file;
        std::atomic<bool> flushing{false};
    };

    Reader reader_;
    GUID subtype_;
    // Not the filter lock: a splitter takes and returns the engine under its own lock, which it
    // also holds while a connection holds ours.
    std::mutex engineLock_;
    std::unique_ptr<DemuxEngine> engine_; // until a splitter takes it
};

class FileSourceFilter final : public CBaseFilter, public IFileSourceFilter {
public:
    DECLARE_IUNKNOWN
    FileSourceFilter(IUnknown* outer, HRESULT* hr)
        : CBaseFilter("File Source (Async)", outer, &lock_, CLSID_AsyncReader) {}
    ~FileSourceFilter() override {
        if (pin_)
            if (std::unique_ptr<DemuxEngine> left = pin_->LeftContainer())
                ParkedContainer::Park(file_.Identity(), std::move(left));
    }

    HRESULT NonDelegatingQueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), object);
        return CBaseFilter::NonDelegatingQueryInterface(iid, object);
    }

    int GetPinCount() override { return pin_ ? 1 : 0; }
    CBasePin* GetPin(int index) override { return index == 0 ? pin_.get() : nullptr; }

    // A filter loads one file in its life.
    HRESULT Load(std::string_view path, const AM_MEDIA_TYPE* mt) override {
        CAutoLock guard(lock_);
        if (pin_)
            return E_UNEXPECTED;
        std::string p(path);
        ClearErrorReason();
        HRESULT hr = file_.Open(p);
        if (FAILED(hr))
            return Refused(p, hr);
        std::unique_ptr<DemuxEngine> engine = ParkedContainer::Take(file_.Identity());
        if (engine) {
            engine->SetSource(&file_);
        } else if (hr = DemuxEngine::Open(&file_, &engine); FAILED(hr)) {
            file_.Close();
            return Refused(p, hr);
        }
        GUID subtype = engine->Info().subtype;
        hr = S_OK;
        pin_ =
            std::make_unique<FileSourcePin>(this, &lock_, &hr, &file_, subtype, std::move(engine));
        if (FAILED(hr)) {
            pin_.reset();
            file_.Close();
            return hr;
        }
        path_ = std::move(p);
        subtype_ = subtype;
        return S_OK;
    }

    HRESULT GetCurFile(std::string* path, AM_MEDIA_TYPE* mt) override {
        CAutoLock guard(lock_);
        return AnswerCurFile(pin_ != nullptr, path_, MediaType(MEDIATYPE_Stream, subtype_), path,
                             mt);
    }

private:
    // The file named in front of the reason the open or the demuxer gave.
    static HRESULT Refused(const std::string& path, HRESULT hr) {
        return FailWith(kLog, hr, "open %s: %s", path.c_str(), TakeErrorReasonOr(hr).c_str());
    }

    CCritSec lock_;
    FileByteSource file_;
    std::unique_ptr<FileSourcePin> pin_;
    std::string path_;
    GUID subtype_{};
};

constexpr PinTypeEntry kOutputTypes[] = {{MEDIATYPE_Stream, GUID_NULL}};
constexpr PinDescriptor kPins[] = {{"Output", PINDIR_OUTPUT, kOutputTypes}};

} // namespace

const FilterDescriptor kFileSourceDescriptor = {
    CLSID_AsyncReader,
    "File Source (Async)",
    CLSID_LegacyAmFilterCategory,
    MERIT_UNLIKELY,
    kPins,
    &CreateSystemFilter<FileSourceFilter>,
};

#pragma once

#include <memory>

#include "platform/dshow/interfaces.h"
#include "platform/filters/sources/demux_engine.h"

// On the File Source's output pin: the container its Load opened to judge the content, for the
// splitter that connects to the pin, so that the file's headers (an AVI's whole index) are read
// once and not again by the splitter. Handed out once; a splitter that never read from it gives
// it back when it lets the source go, and a later connection (or a later File Source on the same,
// unchanged file) takes it again. Otherwise a later connection opens its own.
struct IOpenContainer : IUnknown {
    static constexpr IID kIid = MakeGuid("{3B7D9E41-6A2C-4F58-8E1B-C94D07A2F5E6}");
    // S_OK with the engine, reading through the source it was opened on (the caller rebinds it
    // with SetSource); S_FALSE and null when it was taken already.
    virtual HRESULT TakeContainer(std::unique_ptr<DemuxEngine>* engine) = 0;
    // Gives back an engine taken from this pin that is Untouched(); others are dropped.
    virtual void ReturnContainer(std::unique_ptr<DemuxEngine> engine) = 0;

protected:
    ~IOpenContainer() = default;
};

inline constexpr IID IID_IOpenContainer = IOpenContainer::kIid;

/*
 * Copies window surfaces to the X server over an xcb connection separate from the toolkit's. Track
 * ties a window handle to a native window and a surface; after that, Present on a calling thread
 * and Listen on the presenter's own thread both end in Put, which sends the pixels in strips. Both
 * paths share the target map and a scratch buffer under targetsLock. The free functions at the end
 * forward to a single instance, and do nothing or answer false while it is null, so Start has to
 * come first.
 */
#include "platform/win/qt/screen_presenter.h"

#include <xcb/xcb.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace presenter {
namespace {

// The surface is held weakly, so tracking a window does not keep its bitmap alive; once the bitmap
// is released, Put draws nothing. A zero gc marks an entry that Track has just created.
struct Target {
    xcb_window_t native = 0;
    xcb_gcontext_t gc = 0;
    uint8_t depth = 24;
    bool gone = false; // the server reported the window destroyed
    std::weak_ptr<Bitmap> surface;
};

class Presenter {
public:
    // Null when the display cannot take 32-bit little-endian pixels as our surfaces hold them.
    static Presenter* Open() {
        auto* self = new Presenter;
        self->connection = xcb_connect(nullptr, nullptr);
        if (!self->connection || xcb_connection_has_error(self->connection) || !self->Suitable()) {
            delete self;
            return nullptr;
        }
        // xcb counts the request length in units of four bytes, so 65535 units give 262140 bytes.
        // The floor of 4096 keeps the subtraction of 64 in Put from wrapping.
        self->maxBytes =
            std::max<size_t>(4096, xcb_get_maximum_request_length(self->connection) * size_t{4});
        self->netWmName = self->Atom("_NET_WM_NAME");
        self->utf8String = self->Atom("UTF8_STRING");
        // Started last, because the listener reads maxBytes and the connection through Put without
        // waiting for the setup to finish.
        self->listener = std::thread([self] { self->Listen(); });
        return self;
    }

    ~Presenter() {
        // Wakes the listener with a message to a window of our own, then lets it go.
        xcb_window_t waker = xcb_generate_id(connection);
        // The listener sleeps inside xcb_wait_for_event and sees the stop flag only after an event
        // arrives. An event sent with an empty mask goes to the client that created the window,
        // which is this connection, so a tiny unmapped window is enough to receive it.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, waker, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_client_message_event_t wake{};
        wake.response_type = XCB_CLIENT_MESSAGE;
        wake.format = 32;
        wake.window = waker;
        wake.type = kWakeAtom;
        // Must be set before the event is sent; otherwise the listener could wake, find the flag
        // clear and go back to sleep, and the join would hang.
        stopping = true;
        xcb_send_event(connection, 0, waker, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&wake));
        xcb_flush(connection);
        // The thread uses the connection until it returns, so the join comes before the
        // disconnect.
        listener.join();
        xcb_disconnect(connection);
    }

    void Track(HWND window, uint32_t native, std::shared_ptr<Bitmap> surface) {
        std::lock_guard lock(targetsLock);
        Target& target = targets[window];
        // A target marked gone is set up again even under the same id, since the server can reuse
        // ids and the event selection vanished with the old window.
        if (target.native == native && target.gc && !target.gone)
            return;
        if (target.gc)
            xcb_free_gc(connection, target.gc);
        target.native = native;
        target.gone = false;
        target.surface = surface;
        target.gc = xcb_generate_id(connection);
        xcb_create_gc(connection, target.gc, native, 0, nullptr);
        // Event masks are kept per client, so this leaves the toolkit's own selection on the
        // window alone. Exposure brings the expose events, structure notify the map and destroy
        // events that Listen handles.
        const uint32_t events[] = {XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_change_window_attributes(connection, native, XCB_CW_EVENT_MASK, events);
        // A round trip to the server made with targetsLock held, so other threads' calls wait for
        // it. The depth must match the window's or the server rejects the images; without a reply
        // the previous value stays.
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, native), nullptr);
        if (geometry) {
            target.depth = geometry->depth;
            std::free(geometry);
        }
        xcb_flush(connection);
    }

    void Forget(HWND window) {
        std::lock_guard lock(targetsLock);
        auto it = targets.find(window);
        if (it == targets.end())
            return;
        // A graphics context outlives the window it was made for, so it needs freeing even when
        // the target is gone.
        xcb_free_gc(connection, it->second.gc);
        targets.erase(it);
        xcb_flush(connection);
    }

    // True means that the window is tracked, not that pixels were sent: Put returns quietly for a
    // destroyed window or a released or empty surface.
    bool Present(HWND window) {
        std::lock_guard lock(targetsLock);
        auto it = targets.find(window);
        if (it == targets.end())
            return false;
        Put(it->second);
        xcb_flush(connection);
        return true;
    }

    bool PresentTitle(HWND window, const std::string& title) {
        std::lock_guard lock(targetsLock);
        auto it = targets.find(window);
        if (it == targets.end() || !netWmName || !utf8String)
            return false;
        // Format 8 means units of one byte, so the length is the byte count of the title, not its
        // number of characters.
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, it->second.native, netWmName,
                            utf8String, 8, static_cast<uint32_t>(title.size()), title.data());
        xcb_flush(connection);
        return true;
    }

private:
    static constexpr xcb_atom_t kWakeAtom = XCB_ATOM_NOTICE;

    bool Suitable() {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        // Put sends rows of width * 4 bytes with no padding, which fits only if depth 24 takes 32
        // bits a pixel. A server that packs it into 24 bits is refused.
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == 24)
                return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        return false;
    }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        // A failed request yields XCB_ATOM_NONE, which later makes PresentTitle answer false.
        const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // Caller holds targetsLock.
    void Put(const Target& target) {
        if (target.gone)
            return;
        std::shared_ptr<Bitmap> surface = target.surface.lock();
        if (!surface || surface->width <= 0 || surface->height <= 0)
            return;
        // The lock order is targetsLock, then the surface's lock. A thread that called Present
        // while holding the surface's lock would reverse it and could deadlock with the listener.
        std::lock_guard pixels(surface->lock);
        const size_t rowBytes = static_cast<size_t>(surface->width) * 4;
        // The 64 bytes leave room for the request header. With maxBytes 262140 and a width of 800,
        // a row is 3200 bytes and 81 rows fit, so a height of 600 goes out as seven strips of 81
        // and one of 33.
        const int rowsAtOnce =
            static_cast<int>(std::max<size_t>(1, (maxBytes - 64) / std::max<size_t>(rowBytes, 1)));
        for (int y = 0; y < surface->height; y += rowsAtOnce) {
            const int rows = std::min(rowsAtOnce, surface->height - y);
            const uint32_t* first =
                surface->pixels.data() + static_cast<size_t>(y) * surface->width;
            const uint8_t* data = reinterpret_cast<const uint8_t*>(first);
            if (target.depth == 32) {
                // A window with an alpha channel would show our unused top byte as transparent.
                opaque.assign(first, first + static_cast<size_t>(rows) * surface->width);
                // Changed in the scratch copy, so the surface keeps its own values: 0x00112233 is
                // sent as 0xFF112233.
                for (uint32_t& p : opaque)
                    p |= 0xFF000000u;
                data = reinterpret_cast<const uint8_t*>(opaque.data());
            }
            xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, target.native, target.gc,
                          static_cast<uint16_t>(surface->width), static_cast<uint16_t>(rows), 0,
                          static_cast<int16_t>(y), 0, target.depth,
                          static_cast<uint32_t>(rows * rowBytes), data);
        }
    }

    // The server's exposures of the tracked windows, answered from their surfaces; errors (a
    // window the toolkit destroyed meanwhile) are dropped.
    void Listen() {
        while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
            // The top bit only marks events sent by a client, so it is masked off. Errors have
            // type 0 and match none of the cases below.
            const uint8_t type = event->response_type & 0x7F;
            xcb_window_t native = 0;
            if (type == XCB_EXPOSE)
                native = reinterpret_cast<xcb_expose_event_t*>(event)->window;
            else if (type == XCB_MAP_NOTIFY)
                native = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            const xcb_window_t destroyed =
                type == XCB_DESTROY_NOTIFY
                    ? reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window
                    : 0;
            std::free(event);
            if (stopping)
                return;
            std::lock_guard lock(targetsLock);
            // The entry is marked rather than erased, so Put skips it while Track can still find
            // and free its old context.
            if (destroyed) // the toolkit remakes it and tracks the new one
                for (auto& [window, target] : targets)
                    if (target.native == destroyed)
                        target.gone = true;
            if (!native)
                continue;
            // Each exposure repaints the whole surface, not just the uncovered rectangle.
            for (const auto& [window, target] : targets)
                if (target.native == native)
                    Put(target);
            xcb_flush(connection);
        }
    }

    xcb_connection_t* connection = nullptr;
    size_t maxBytes = 0;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
    std::mutex targetsLock;
    std::map<HWND, Target> targets;
    std::vector<uint32_t> opaque; // guarded by targetsLock
    std::atomic<bool> stopping{false};
    std::thread listener;
};

// Set in Start and read without a lock elsewhere, so Start must have returned before other threads
// call in.
std::unique_ptr<Presenter> instance;
std::once_flag started;

} // namespace

void Start() {
    std::call_once(started, [] {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            instance.reset(Presenter::Open());
    });
}

void Track(HWND window, uint32_t nativeId, std::shared_ptr<Bitmap> surface) {
    if (instance && nativeId)
        instance->Track(window, nativeId, std::move(surface));
}

void Forget(HWND window) {
    if (instance)
        instance->Forget(window);
}

bool Present(HWND window) {
    return instance && instance->Present(window);
}

bool PresentTitle(HWND window, const std::string& title) {
    return instance && instance->PresentTitle(window, title);
}

} // namespace presenter

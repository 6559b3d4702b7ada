#pragma once

// A window manager of a few lines that frames a window in two steps, the way a real
// one does when the machine is busy: at the map request the window is put into a frame
// of 1 x 1 with no _NET_FRAME_EXTENTS, and the frame is sized, its extents set and the
// window mapped only once the program has seen its window configured.  The program's
// first look at its frame thus always falls between the two steps, which a busy
// openbox gives now and then (it reparents, lets the server go, then sets the frame up).
// Requests to move the window are served as ICCCM says, by the window's gravity.
//
// It runs on a thread of its own, with an xcb connection of its own, from the
// constructor to the destructor.  Link xcb to use it.

#include "tests/support/x_session.h"
#include "tests/support/x_watch.h"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <thread>
#include <utility>

namespace tonewell::test {

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

class LateFrameWm {
  public:
    LateFrameWm(const std::string& display, FrameExtents extents) : extents_(extents) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        root_ = screen->root;
        const uint32_t mask =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_generic_error_t* e = xcb_request_check(
                conn_,
                xcb_change_window_attributes_checked(conn_, root_, XCB_CW_EVENT_MASK, &mask))) {
            std::free(e); // another window manager runs
            return;
        }
        // What Qt reads to learn that the frame's extents will be set.
        const xcb_window_t check = xcb_generate_id(conn_);
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, check, root_, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        for (xcb_window_t w : {root_, check})
            xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, intern("_NET_SUPPORTING_WM_CHECK"),
                                XCB_ATOM_WINDOW, 32, 1, &check);
        const xcb_atom_t supported[] = {intern("_NET_SUPPORTING_WM_CHECK"),
                                        intern("_NET_FRAME_EXTENTS")};
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, root_, intern("_NET_SUPPORTED"),
                            XCB_ATOM_ATOM, 32, 2, supported);
        ping_ = intern("_NET_WM_PING");
        protocols_ = intern("WM_PROTOCOLS");
        xcb_flush(conn_);
        ok_ = true;
        thread_ = std::thread([this] { serve(); });
    }
    ~LateFrameWm() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (conn_)
            xcb_disconnect(conn_);
    }
    LateFrameWm(const LateFrameWm&) = delete;
    LateFrameWm& operator=(const LateFrameWm&) = delete;

    bool ok() const { return ok_; }
    // The frame of the managed window, 0 until one is made.
    xcb_window_t frame() const { return frame_; }

  private:
    struct Box {
        int x = 0, y = 0, width = 1, height = 1;
    };

    void serve() {
        while (!stop_) {
            xcb_generic_event_t* ev = next_event(100);
            if (!ev)
                continue;
            handle(ev);
            std::free(ev);
        }
    }

    // The next event, or nullptr after `ms` without one (or once the display is gone).
    xcb_generic_event_t* next_event(int ms) {
        if (xcb_generic_event_t* ev = xcb_poll_for_event(conn_))
            return ev;
        if (xcb_connection_has_error(conn_)) {
            stop_ = true;
            return nullptr;
        }
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        ::poll(&p, 1, ms);
        return xcb_poll_for_event(conn_);
    }

    void handle(xcb_generic_event_t* ev) {
        switch (ev->response_type & 0x7f) {
        case XCB_CONFIGURE_REQUEST:
            configure(*reinterpret_cast<xcb_configure_request_event_t*>(ev));
            break;
        case XCB_MAP_REQUEST: {
            const xcb_window_t w = reinterpret_cast<xcb_map_request_event_t*>(ev)->window;
            if (client_ == 0)
                manage(w);
            else
                xcb_map_window(conn_, w);
            xcb_flush(conn_);
            break;
        }
        default:
            break;
        }
    }

    // Before the window is managed it goes where it asks; afterwards its frame does,
    // by the window's gravity, once the frame is set up.
    void configure(const xcb_configure_request_event_t& r) {
        if (r.window != client_) {
            uint32_t values[7];
            int n = 0;
            for (auto [bit, value] :
                 {std::pair<uint16_t, uint32_t>{XCB_CONFIG_WINDOW_X, uint32_t(r.x)},
                  {XCB_CONFIG_WINDOW_Y, uint32_t(r.y)},
                  {XCB_CONFIG_WINDOW_WIDTH, r.width},
                  {XCB_CONFIG_WINDOW_HEIGHT, r.height},
                  {XCB_CONFIG_WINDOW_BORDER_WIDTH, r.border_width},
                  {XCB_CONFIG_WINDOW_SIBLING, r.sibling},
                  {XCB_CONFIG_WINDOW_STACK_MODE, r.stack_mode}})
                if (r.value_mask & bit)
                    values[n++] = value;
            xcb_configure_window(conn_, r.window, r.value_mask, values);
            xcb_flush(conn_);
            return;
        }
        if (r.value_mask & XCB_CONFIG_WINDOW_WIDTH)
            client_box_.width = r.width;
        if (r.value_mask & XCB_CONFIG_WINDOW_HEIGHT)
            client_box_.height = r.height;
        if (r.value_mask & (XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y)) {
            const bool frame_corner = gravity(client_) != XCB_GRAVITY_STATIC;
            const int x = r.value_mask & XCB_CONFIG_WINDOW_X ? r.x : client_box_.x;
            const int y = r.value_mask & XCB_CONFIG_WINDOW_Y ? r.y : client_box_.y;
            client_box_.x = frame_corner ? x + extents_.left : x;
            client_box_.y = frame_corner ? y + extents_.top : y;
        }
        if (framed_)
            fit_frame();
    }

    void manage(xcb_window_t w) {
        client_ = w;
        auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        if (geo)
            client_box_ = {geo->x, geo->y, geo->width, geo->height};
        std::free(geo);
        // Step one: a frame of 1 x 1 where the window is, the window inside it at 0, 0.
        const xcb_window_t f = xcb_generate_id(conn_);
        const uint32_t frame_mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, f, root_, int16_t(client_box_.x),
                          int16_t(client_box_.y), 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &frame_mask);
        xcb_reparent_window(conn_, w, f, 0, 0);
        xcb_flush(conn_);
        frame_ = f;
        // The program answers pings in the order of its events: once it has answered
        // a few, it has dealt with its window's configuration.
        for (int i = 0; i < 3; ++i)
            ping(w);
        // Step two: the extents told, then the frame around the window and the window in
        // it at once, so that the window never seems to move, then the map.
        const uint32_t extents[] = {uint32_t(extents_.left), uint32_t(extents_.right),
                                    uint32_t(extents_.top), uint32_t(extents_.bottom)};
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, w, intern("_NET_FRAME_EXTENTS"),
                            XCB_ATOM_CARDINAL, 32, 4, extents);
        xcb_grab_server(conn_);
        const uint32_t inside[] = {uint32_t(extents_.left), uint32_t(extents_.top)};
        xcb_configure_window(conn_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, inside);
        framed_ = true;
        fit_frame();
        xcb_ungrab_server(conn_);
        xcb_map_window(conn_, w);
        xcb_map_window(conn_, f);
        xcb_flush(conn_);
    }

    // The frame around the window's box, and the window told where it is (ICCCM 4.1.5).
    void fit_frame() {
        const uint32_t frame[] = {uint32_t(client_box_.x - extents_.left),
                                  uint32_t(client_box_.y - extents_.top),
                                  uint32_t(client_box_.width + extents_.left + extents_.right),
                                  uint32_t(client_box_.height + extents_.top + extents_.bottom)};
        xcb_configure_window(conn_, frame_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             frame);
        const uint32_t size[] = {uint32_t(client_box_.width), uint32_t(client_box_.height)};
        xcb_configure_window(conn_, client_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                             size);
        xcb_configure_notify_event_t n{};
        n.response_type = XCB_CONFIGURE_NOTIFY;
        n.event = client_;
        n.window = client_;
        n.x = int16_t(client_box_.x);
        n.y = int16_t(client_box_.y);
        n.width = uint16_t(client_box_.width);
        n.height = uint16_t(client_box_.height);
        xcb_send_event(conn_, 0, client_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&n));
        xcb_flush(conn_);
    }

    // A _NET_WM_PING and its answer; other events meanwhile are served.
    void ping(xcb_window_t w) {
        static uint32_t serial = 0;
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = w;
        m.type = protocols_;
        m.data.data32[0] = ping_;
        m.data.data32[1] = ++serial;
        m.data.data32[2] = w;
        xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(conn_);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!stop_ && Clock::now() < deadline) {
            xcb_generic_event_t* ev = next_event(100);
            if (!ev)
                continue;
            const auto* c = reinterpret_cast<xcb_client_message_event_t*>(ev);
            const bool answer = (ev->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                                c->type == protocols_ && c->data.data32[0] == ping_ &&
                                c->data.data32[1] == serial;
            if (!answer)
                handle(ev);
            std::free(ev);
            if (answer)
                return;
        }
    }

    // The window's win_gravity from WM_NORMAL_HINTS; NorthWest when it gives none.
    uint32_t gravity(xcb_window_t w) {
        uint32_t g = XCB_GRAVITY_NORTH_WEST;
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_ANY, 0, 18),
            nullptr);
        if (r && r->format == 32 && xcb_get_property_value_length(r) >= 18 * 4) {
            const auto* hints = static_cast<const uint32_t*>(xcb_get_property_value(r));
            if (hints[0] & (1u << 9)) // PWinGravity
                g = hints[17];
        }
        std::free(r);
        return g;
    }

    xcb_atom_t intern(const char* name) { return intern_atom(conn_, name); }

    FrameExtents extents_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t ping_ = 0, protocols_ = 0;
    xcb_window_t client_ = 0;
    std::atomic<xcb_window_t> frame_{0};
    Box client_box_;
    bool framed_ = false;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace tonewell::test

#pragma once

// The top-level windows of a display, seen through xcb: for the load tests and the
// benchmarks, which time and place the window themselves.

#include "tests/support/x_session.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <vector>

namespace tonewell::test {

// The atom of `name` on the connection, made when the server has none yet; 0 when the
// server does not answer.
inline xcb_atom_t intern_atom(xcb_connection_t* conn, const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
}

// Watches a display's top-level windows: which gets mapped, where it is, and asks it
// to close the way a window manager would.
class XWatch {
  public:
    explicit XWatch(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        ok_ = true;
    }
    ~XWatch() {
        if (conn_)
            xcb_disconnect(conn_);
    }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool ok() const { return ok_; }

    // The next top-level window mapped (override-redirect ones aside) and when that was
    // seen, or 0 at the deadline.
    xcb_window_t wait_mapped(std::chrono::milliseconds timeout, Clock::time_point* when = nullptr) {
        const auto end = Clock::now() + timeout;
        while (ok_) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const auto now = Clock::now();
                xcb_window_t mapped = 0;
                if ((ev->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                    auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (!m->override_redirect && m->event == root_)
                        mapped = m->window;
                }
                std::free(ev);
                if (mapped) {
                    if (when)
                        *when = now;
                    return mapped;
                }
            }
            if (xcb_connection_has_error(conn_))
                return 0;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0)
                return 0;
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
        return 0;
    }

    Geometry geometry(xcb_window_t w) {
        Geometry g;
        auto* geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
        auto* tr = xcb_translate_coordinates_reply(
            conn_, xcb_translate_coordinates(conn_, w, root_, 0, 0), nullptr);
        if (geo) {
            g.width = geo->width;
            g.height = geo->height;
        }
        if (tr) {
            g.x = tr->dst_x;
            g.y = tr->dst_y;
        }
        std::free(geo);
        std::free(tr);
        return g;
    }

    std::string property(xcb_window_t w, const char* name) {
        const xcb_atom_t atom = intern(name);
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr);
        std::string out;
        if (r) {
            out.assign(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
            std::free(r);
        }
        return out;
    }

    // WM_CLASS "instance\0class\0" as "instance class".
    std::string wm_class(xcb_window_t w) {
        std::string c = property(w, "WM_CLASS");
        while (!c.empty() && c.back() == '\0')
            c.pop_back();
        for (char& ch : c)
            if (ch == '\0')
                ch = ' ';
        return c;
    }

    // The windows a window holds, such as a window manager's frame holds its client.
    std::vector<xcb_window_t> children(xcb_window_t w) {
        std::vector<xcb_window_t> out;
        if (auto* r = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, w), nullptr)) {
            const xcb_window_t* kids = xcb_query_tree_children(r);
            out.assign(kids, kids + xcb_query_tree_children_length(r));
            std::free(r);
        }
        return out;
    }

    // WM_DELETE_WINDOW, as the close button of a window manager sends it.
    void request_close(xcb_window_t w) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = intern("WM_PROTOCOLS");
        ev.data.data32[0] = intern("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(conn_);
    }

  private:
    xcb_atom_t intern(const char* name) { return intern_atom(conn_, name); }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

} // namespace tonewell::test

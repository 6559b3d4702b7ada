#pragma once

// The real program's window on a private Xvfb with a simulated card of its own, for
// the load and fault tests.  Where each control sits comes from the form file itself;
// what the window did is read from the card's journal, so the program needs no hooks.

#include "driver/sim/sim_card.h"
#include "tests/support/panel_passes.h"
#include "tests/support/x_panel.h"
#include "tests/support/x_watch.h"

#include <QFile>
#include <QXmlStreamReader>

#include <functional>
#include <map>
#include <memory>
#include <sys/stat.h>

namespace tonewell::test {

using namespace std::chrono_literals;

inline constexpr auto kPass = 120ms;

// A control of the form, in client-area pixels (top-left origin).
struct FormWidget {
    std::string cls;
    int x = 0, y = 0, width = 0, height = 0;
    int cx() const { return x + width / 2; }
    int cy() const { return y + height / 2; }
};

struct Form {
    std::map<std::string, FormWidget> widgets;
    int client_height = 0;
};

// Reads window/UnitMix.ui: each widget's place is the sum of its own and its parents'
// geometry below the client area.
inline Form read_form(const std::string& path = TONEWELL_SOURCE_DIR "/window/UnitMix.ui") {
    Form form;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return form;
    QXmlStreamReader xml(&file);
    struct Open {
        std::string name, cls;
        int x = 0, y = 0; // of the parent, in client pixels
    };
    std::vector<Open> stack;
    std::string property;
    std::string field;
    int rect[4] = {};
    while (!xml.atEnd()) {
        xml.readNext();
        const std::string tag = xml.name().toString().toStdString();
        if (xml.isStartElement()) {
            if (tag == "widget") {
                Open o;
                o.name = xml.attributes().value("name").toString().toStdString();
                o.cls = xml.attributes().value("class").toString().toStdString();
                if (!stack.empty()) {
                    const FormWidget& parent = form.widgets[stack.back().name];
                    o.x = stack.size() > 1 ? parent.x : 0;
                    o.y = stack.size() > 1 ? parent.y : 0;
                }
                form.widgets[o.name] = {o.cls, o.x, o.y, 0, 0};
                stack.push_back(o);
            } else if (tag == "property") {
                property = xml.attributes().value("name").toString().toStdString();
            } else if (tag == "x" || tag == "y" || tag == "width" || tag == "height") {
                field = tag;
                const int v = xml.readElementText().toInt();
                rect[field == "x" ? 0 : field == "y" ? 1 : field == "width" ? 2 : 3] = v;
            } else if (tag == "rect" || tag == "size") {
                rect[0] = rect[1] = rect[2] = rect[3] = 0;
            }
        } else if (xml.isEndElement()) {
            if (tag == "widget") {
                stack.pop_back();
            } else if (tag == "property") {
                property.clear();
            } else if (!stack.empty() && (tag == "rect" || tag == "size")) {
                FormWidget& w = form.widgets[stack.back().name];
                if (tag == "rect" && property == "geometry") {
                    w.x = stack.back().x + rect[0];
                    w.y = stack.back().y + rect[1];
                    w.width = rect[2];
                    w.height = rect[3];
                }
                if (stack.back().name == "ClientArea" && property == "minimumSize")
                    form.client_height = rect[3];
            }
        }
    }
    return form;
}

struct Entry {
    uint64_t seq;
    int id, channel, value, result;
};

// One test's world: a folder, a card, an X server and, once opened, the panel.
class PanelWorld {
  public:
    // Without a display for tests of the command line alone.
    explicit PanelWorld(bool display = true) {
        if (display) {
            x = std::make_unique<Xvfb>();
            if (x->ok())
                watch = std::make_unique<XWatch>(x->display());
        }
        std::string error;
        card = driver::SimCard::open_path(card_path(), &error);
        card_error = error;
    }
    ~PanelWorld() { close(); }

    std::string card_path() const { return dir.file("card"); }

    std::map<std::string, std::string> env() const { return panel_env(dir); }

    // Starts the panel and waits for its window and the end of its first pass; false
    // when it did not come.
    bool open() {
        if (!x || !x->ok() || !watch || !watch->ok() || form.widgets.empty())
            return false;
        ChildOptions o;
        o.env = env();
        o.env["DISPLAY"] = x->display();
        o.stderr_path = dir.file("panel.err");
        o.stdout_path = dir.file("panel.out");
        panel.start({bin_path("tonewell")}, o);
        const auto end = Clock::now() + 60s;
        while (Clock::now() < end) {
            const xcb_window_t w = watch->wait_mapped(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!w)
                return false;
            const std::string pid = watch->property(w, "_NET_WM_PID");
            uint32_t owner = 0;
            if (pid.size() >= 4)
                std::memcpy(&owner, pid.data(), 4);
            if (owner == static_cast<uint32_t>(panel.pid())) {
                window = w;
                const Geometry g = watch->geometry(w);
                origin_x = g.x;
                origin_y = g.y + g.height - form.client_height;
                // The first pass writes back what it moved; an outside change made while
                // it reads and writes an element would be overwritten by it.
                return quiet();
            }
        }
        return false;
    }

    // Closes the window as a window manager would; gives the exit status, or -1 when it
    // did not end in time.
    int close() {
        if (!panel.running())
            return panel.status();
        if (watch && window)
            watch->request_close(window);
        if (auto st = panel.wait_for(20s))
            return *st;
        panel.stop();
        return -1;
    }

    std::string panel_err() const { return panel.err(); }

    // Screen point of a control's centre, or of a point inside it.
    std::string sx(const std::string& name, int dx = -1) const {
        const FormWidget& w = form.widgets.at(name);
        return std::to_string(origin_x + w.x + (dx < 0 ? w.width / 2 : dx));
    }
    std::string sy(const std::string& name, int dy = -1) const {
        const FormWidget& w = form.widgets.at(name);
        return std::to_string(origin_y + w.y + (dy < 0 ? w.height / 2 : dy));
    }

    // xdotool on this display; its exit status.
    int xdotool(const std::vector<std::string>& args,
                std::chrono::milliseconds timeout = 30000ms) const {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions o;
        o.env = {{"DISPLAY", x ? x->display() : ""}};
        return run_to_end(argv, o, timeout);
    }
    int click(const std::string& name) const {
        return xdotool({"mousemove", sx(name), sy(name), "click", "1"});
    }
    // One notch of the wheel over a control: 4 up, 5 down.
    int wheel(const std::string& name, int button) const {
        return xdotool({"mousemove", sx(name), sy(name), "click", std::to_string(button)});
    }
    // tonewell-card with this world's card.
    int card_tool(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {bin_path("tonewell-card")};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions o;
        o.env = env();
        return run_to_end(argv, o);
    }

    uint64_t last_seq() const {
        const auto j = card->journal();
        return j.empty() ? 0 : j.back().seq;
    }
    std::vector<Entry> since(uint64_t seq) const {
        std::vector<Entry> out;
        for (const auto& e : card->journal())
            if (e.seq > seq)
                out.push_back({e.seq, e.id, e.channel, e.value, e.result});
        return out;
    }

    // Polls until `done` holds; false at the deadline.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = 20000ms) {
        return tonewell::test::eventually(done, timeout, 5ms);
    }

    // The open panel's passes.
    PanelPasses passes() const { return PanelPasses(panel.pid()); }

    // Waits until the card's journal stands still for `passes` whole passes of the
    // panel; when it has no poller, once it is idle, as nothing then writes by itself.
    bool quiet(int passes = 5, std::chrono::milliseconds timeout = 60000ms) const {
        const PanelPasses counted = this->passes();
        if (!PanelWorld::eventually([&] { return counted.known(); }, timeout))
            return false;
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            const uint64_t seen = last_seq();
            const int mark = counted.requested();
            if (mark < 0)
                return true;
            if (!counted.wait_after(
                    mark, passes,
                    std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())))
                return false;
            if (last_seq() == seen)
                return true;
        }
        return false;
    }

    // An outside change, and whether the window wrote it back (the slider's handler
    // runs only when the slider moved, so that write is the window showing it).
    bool follows(int id, int channel, int value, std::chrono::milliseconds timeout = 20000ms) {
        const uint64_t mark = last_seq();
        if (card->put(id, value, channel) != 0)
            return false;
        return eventually(
            [&] {
                int matching = 0;
                for (const Entry& e : since(mark))
                    matching += e.id == id && e.channel == channel && e.value == value;
                return matching >= 2;
            },
            timeout);
    }

    TempDir dir;
    std::unique_ptr<driver::SimCard> card;
    std::string card_error;
    Form form = read_form();
    std::unique_ptr<Xvfb> x;
    std::unique_ptr<XWatch> watch;
    Child panel;
    xcb_window_t window = 0;
    int origin_x = 0, origin_y = 0;
};

// What a sanitizer says when it finds something.
inline bool has_sanitizer_report(const std::string& err) {
    return err.find("ERROR: AddressSanitizer") != std::string::npos ||
           err.find("ERROR: LeakSanitizer") != std::string::npos ||
           err.find("runtime error:") != std::string::npos ||
           err.find("WARNING: ThreadSanitizer") != std::string::npos;
}

} // namespace tonewell::test

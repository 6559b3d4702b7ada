#include "driver/alsa/element_listing.h"

#include "driver/alsa/alsa_messages.h"
#include "driver/mapping/db_scale.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <map>
#include <type_traits>

namespace tonewell::driver::alsa {
namespace {

// One listed element as Tonewell can use it; false for a kind it cannot.
// info holds the element's info already.
bool describe(snd_ctl_t* ctl, const snd_ctl_elem_id_t* id, snd_ctl_elem_info_t* info,
              Element& out) {
    const auto count = static_cast<int32_t>(snd_ctl_elem_info_get_count(info));
    if (count < 1 || count > kMaxChannels)
        return false;
    out.numid = snd_ctl_elem_id_get_numid(id);
    out.name = snd_ctl_elem_id_get_name(id);
    out.index = snd_ctl_elem_id_get_index(id);
    out.channels = count;
    out.step = 1;
    // The range getters assert on a type they do not belong to.
    switch (snd_ctl_elem_info_get_type(info)) {
    case SND_CTL_ELEM_TYPE_INTEGER:
        out.kind = ElementKind::Integer;
        out.min = snd_ctl_elem_info_get_min(info);
        out.max = snd_ctl_elem_info_get_max(info);
        out.step = std::max<long>(snd_ctl_elem_info_get_step(info), 1);
        return out.min <= out.max;
    case SND_CTL_ELEM_TYPE_BOOLEAN:
        out.kind = ElementKind::Boolean;
        out.min = 0;
        out.max = 1;
        return true;
    case SND_CTL_ELEM_TYPE_ENUMERATED: {
        out.kind = ElementKind::Enumerated;
        const unsigned items = snd_ctl_elem_info_get_items(info);
        if (items == 0)
            return false;
        for (unsigned i = 0; i < items; ++i) {
            snd_ctl_elem_info_set_item(info, i);
            if (snd_ctl_elem_info(ctl, info) < 0)
                return false;
            out.items.emplace_back(snd_ctl_elem_info_get_item_name(info));
        }
        out.min = 0;
        out.max = items - 1;
        return true;
    }
    default:
        return false;
    }
}

// TLV data up to this many words is read: a dB range of kMaxDbParts laws is 62 words,
// and libasound's own dB parser refuses more than 256 bytes.
constexpr std::size_t kTlvWords = 256;
static_assert(std::is_same_v<unsigned int, uint32_t>, "TLV words are 32 bits");

// The dB scale in the element's TLV data; none when it tells none, or its read fails:
// an element whose scale cannot be read is told in percent of its range, and still used.
// The id is as listed, numid and all: a plugin answers TLV reads by the listed numid.
DbScale read_db_scale(snd_ctl_t* ctl, const snd_ctl_elem_id_t* id) {
    std::array<unsigned int, kTlvWords> tlv{};
    if (snd_ctl_elem_tlv_read(ctl, id, tlv.data(), sizeof tlv) < 0)
        return {};
    return db_scale_from_tlv(tlv);
}

// True when the device answers a name at an index it does not list, i.e. ignores the
// index (the servers' plugins do).
bool ignores_index(snd_ctl_t* ctl, const snd_ctl_elem_id_t* listed, unsigned unlisted,
                   snd_ctl_elem_info_t* info) {
    snd_ctl_elem_id_t* probe = nullptr;
    snd_ctl_elem_id_alloca(&probe);
    snd_ctl_elem_id_copy(probe, listed);
    snd_ctl_elem_id_set_numid(probe, 0);
    snd_ctl_elem_id_set_index(probe, unlisted);
    snd_ctl_elem_info_set_id(info, probe);
    return snd_ctl_elem_info(ctl, info) == 0;
}

// The device's whole element list, with an info to describe its elements.
int fetch_list(snd_ctl_t* ctl, std::unique_ptr<snd_ctl_elem_list_t, ListFree>& list,
               std::unique_ptr<snd_ctl_elem_info_t, InfoFree>& info) {
    snd_ctl_elem_list_t* raw_list = nullptr;
    snd_ctl_elem_info_t* raw_info = nullptr;
    if (snd_ctl_elem_list_malloc(&raw_list) < 0)
        return -ENOMEM;
    list.reset(raw_list);
    if (snd_ctl_elem_info_malloc(&raw_info) < 0)
        return -ENOMEM;
    info.reset(raw_info);
    if (const int err = snd_ctl_elem_list(ctl, raw_list); err < 0)
        return err;
    const unsigned count = snd_ctl_elem_list_get_count(raw_list);
    if (count > 0) {
        if (snd_ctl_elem_list_alloc_space(raw_list, count) < 0)
            return -ENOMEM;
        if (const int err = snd_ctl_elem_list(ctl, raw_list); err < 0)
            return err;
    }
    return 0;
}

// One listed mixer element as a line of list_text(); info holds its info.
void add_list_line(std::string& text, const snd_ctl_elem_id_t* id,
                   const snd_ctl_elem_info_t* info) {
    text += snd_ctl_elem_id_get_name(id);
    text += '\x1f' + std::to_string(snd_ctl_elem_id_get_index(id)) + '\x1f' +
            std::to_string(snd_ctl_elem_info_get_type(info)) + '\x1f' +
            std::to_string(snd_ctl_elem_info_get_count(info)) + '\n';
}

// What the device lists, in one string: a server's device changes its list while open
// (a default sink that comes or goes, one with other channels), a card does not.  An
// open makes the same string from its own listing.
int list_text(snd_ctl_t* ctl, std::string& out) {
    std::unique_ptr<snd_ctl_elem_list_t, ListFree> list;
    std::unique_ptr<snd_ctl_elem_info_t, InfoFree> info;
    if (const int err = fetch_list(ctl, list, info); err < 0)
        return err;
    snd_ctl_elem_list_t* raw_list = list.get();
    snd_ctl_elem_info_t* raw_info = info.get();
    out.clear();
    const unsigned used = snd_ctl_elem_list_get_used(raw_list);
    for (unsigned i = 0; i < used; ++i) {
        if (snd_ctl_elem_list_get_interface(raw_list, i) != SND_CTL_ELEM_IFACE_MIXER)
            continue;
        snd_ctl_elem_id_t* id = nullptr;
        snd_ctl_elem_id_alloca(&id);
        snd_ctl_elem_list_get_id(raw_list, i, id);
        snd_ctl_elem_info_set_id(raw_info, id);
        if (const int err = snd_ctl_elem_info(ctl, raw_info); err < 0)
            return err;
        add_list_line(out, id, raw_info);
    }
    return 0;
}

} // namespace

int open_and_list(std::unique_ptr<WorkerOwned>& owned, const std::string& device, bool with_db,
                  Exchange& ex) {
    const CaughtAlsaLines caught(&ex.lines);
    owned.reset();
    auto h = std::make_unique<Handle>();
    snd_ctl_elem_value_t* v = nullptr;
    if (snd_ctl_elem_value_malloc(&v) < 0)
        return -ENOMEM;
    h->value.reset(v);
    if (const int err = snd_ctl_open(&h->ctl, device.c_str(), SND_CTL_NONBLOCK); err < 0) {
        h->ctl = nullptr;
        return err;
    }
    std::unique_ptr<snd_ctl_elem_list_t, ListFree> list;
    std::unique_ptr<snd_ctl_elem_info_t, InfoFree> info;
    if (const int err = fetch_list(h->ctl, list, info); err < 0)
        return err;
    snd_ctl_elem_list_t* raw_list = list.get();
    snd_ctl_elem_info_t* raw_info = info.get();
    const unsigned used = snd_ctl_elem_list_get_used(raw_list);

    std::vector<Element> elements;
    for (unsigned i = 0; i < used; ++i) {
        snd_ctl_elem_id_t* raw_id = nullptr;
        if (snd_ctl_elem_id_malloc(&raw_id) < 0)
            return -ENOMEM;
        IdPtr id(raw_id);
        snd_ctl_elem_list_get_id(raw_list, i, raw_id);
        if (snd_ctl_elem_id_get_interface(raw_id) != SND_CTL_ELEM_IFACE_MIXER)
            continue;
        snd_ctl_elem_info_set_id(raw_info, raw_id);
        if (const int err = snd_ctl_elem_info(h->ctl, raw_info); err < 0)
            return err;
        add_list_line(h->listed, raw_id, raw_info);
        Element e;
        if (!describe(h->ctl, raw_id, raw_info, e))
            continue;
        const bool tells_db =
            e.kind == ElementKind::Integer && snd_ctl_elem_info_is_tlv_readable(raw_info);
        if (tells_db && with_db)
            e.db = read_db_scale(h->ctl, raw_id);
        h->db_numids.push_back(tells_db ? e.numid : 0);
        snd_ctl_elem_id_set_numid(raw_id, 0);
        h->slots.push_back({e.kind, e.min, e.max});
        h->ids.push_back(std::move(id));
        elements.push_back(std::move(e));
    }

    // A name listed at several indices: make sure the index reaches its own element.
    std::map<std::string, std::vector<std::size_t>> by_name;
    for (std::size_t i = 0; i < elements.size(); ++i)
        by_name[elements[i].name].push_back(i);
    std::vector<bool> keep(elements.size(), true);
    for (const auto& [name, at] : by_name) {
        if (at.size() < 2)
            continue;
        unsigned unlisted = 0;
        for (std::size_t i : at)
            unlisted = std::max(unlisted, elements[i].index + 1);
        if (!ignores_index(h->ctl, h->ids[at.front()].get(), unlisted, raw_info))
            continue;
        const std::size_t first = *std::min_element(at.begin(), at.end(), [&](auto a, auto b) {
            return elements[a].index < elements[b].index;
        });
        for (std::size_t i : at)
            keep[i] = i == first;
    }
    for (std::size_t i = elements.size(); i-- > 0;)
        if (!keep[i]) {
            elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
            h->ids.erase(h->ids.begin() + static_cast<std::ptrdiff_t>(i));
            h->slots.erase(h->slots.begin() + static_cast<std::ptrdiff_t>(i));
            h->db_numids.erase(h->db_numids.begin() + static_cast<std::ptrdiff_t>(i));
        }

    ex.elements = std::move(elements);
    owned = std::move(h);
    return 0;
}

int read_db_scales(Handle* h, std::vector<DbScale>& out) {
    if (!h)
        return -EBADFD;
    out.assign(h->ids.size(), DbScale{});
    snd_ctl_elem_id_t* id = nullptr;
    snd_ctl_elem_id_alloca(&id);
    for (std::size_t i = 0; i < h->ids.size(); ++i) {
        if (h->db_numids[i] == 0)
            continue;
        snd_ctl_elem_id_copy(id, h->ids[i].get());
        snd_ctl_elem_id_set_numid(id, h->db_numids[i]);
        out[i] = read_db_scale(h->ctl, id);
    }
    return 0;
}

int list_changed(Handle* h) {
    if (!h)
        return -EBADFD;
    std::string now;
    if (const int err = list_text(h->ctl, now); err < 0)
        return err;
    return now != h->listed ? 1 : 0;
}

} // namespace tonewell::driver::alsa

#pragma once

// An ALSA control device's element list, read on the worker: the open, which lists the
// elements with their kinds and ranges, and their dB scales when asked (each integer
// element's TLV data, read in the same job or in one of their own later), so a level
// is told in dB as the card tells it (a server's elements have no scale, and are told
// in percent), and the later looks at whether the list changed.
//
// A name listed at several indices is kept only at its first when the device answers
// an index it does not list: the servers' plugins ignore the index.

#include "driver/alsa/control_handle.h"
#include "driver/alsa/deadline_call.h"
#include "driver/mapping/element_source.h"

#include <memory>
#include <string>
#include <vector>

namespace tonewell::driver::alsa {

// What an open hands back.  The job holds it by shared_ptr: an open that outlives its
// caller's wait writes into its own copy, never into the caller's.
struct Exchange {
    std::vector<Element> elements;
    std::vector<std::string> lines; // what libasound said during the open
};

// Runs on the worker: opens the device and lists its mixer elements into `ex`, the open
// handle into `owned`; what libasound says meanwhile goes to ex.lines.  with_db: their
// dB scales too.
int open_and_list(std::unique_ptr<WorkerOwned>& owned, const std::string& device, bool with_db,
                  Exchange& ex);

// On the worker: the dB scale of each element of the open handle, as elements(), into
// `out` (empty where the element tells none); -EBADFD when nothing is open.
int read_db_scales(Handle* h, std::vector<DbScale>& out);

// On the worker: 1 when the device lists other elements than when it opened, else 0 or
// a negative errno.
int list_changed(Handle* h);

} // namespace tonewell::driver::alsa

#pragma once

// The refresh pass: the card's playback levels and switches into the window.  It runs
// on the window's thread, between events; the poller (thread_update.h) keeps its rhythm.

#include "driver/uniaud.h"
#include "window/lines.h"

#include <cstdint>
#include <span>

namespace tonewell::window {

class TForm1;

// Whether the card answers the passes' reads, as the passes have said it.
enum class Answering : uint8_t {
    Yes,    // the last pass's reads worked
    Unsaid, // they failed while the device was closing: the driver may say why next
    Said,   // they fail, and that was said (by the pass, or the driver's own line)
};

// What one refresh pass leaves for the next: the mark of the card's controls its reads
// came with when it last looked at them (driver::BatchStatus::controls_mark), and
// whether its reads work.
struct PassMemory {
    uint64_t controls_mark = 0;
    Answering answering = Answering::Yes;
};

// One refresh pass: the card's playback levels and switches into the window, in the
// fixed order.  A value that differs from what its widget shows is given to it: a
// slider that moves runs its handler, which writes the value back and pulls a locked
// partner along.  A widget already showing its value is left alone.  A read that fails
// changes nothing on the screen, a slider's or a switch's (a switch the card holds at 0
// or below shows off), and a control the card lacks is neither read nor touched.  That
// the card does not answer is said once, in a line to `lines`, unless the driver says
// why itself; the driver's messages go there too.  The passes follow again once reads
// work.  The reads are one batch, their answers handed back with it
// (driver::ReadBatch); which controls the card has is looked at when the reads' mark of
// the card's controls differs from the one in memory or is 0 (a driver that cannot
// tell), or always, with no memory.
void refresh_from_mixer(TForm1& form);
void refresh_from_mixer(TForm1& form, PassMemory& memory, Lines& lines = stderr_lines());
// The same on the reads `ahead` started (the poller's).
void refresh_from_mixer(TForm1& form, driver::ReadAhead& ahead, PassMemory& memory, Lines& lines);

// The pass's reads, in its order, from the panel's table.
std::span<const driver::ValueRead> pass_reads();

} // namespace tonewell::window

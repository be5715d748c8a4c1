#pragma once

namespace tarnwick::unitsim {

// Makes the calling thread wake close to its timers: a unit answers at its line time, so
// the simulated one must not wait for the kernel to batch its wake-ups (timer slack, 50 us
// by default) or for another program's time slice to end on a busy machine (a short slice
// of its own, on kernels that offer one). Either setting may be refused; the unit then
// keeps its ordinary timing.
void TuneUnitThreadTiming();

} // namespace tarnwick::unitsim

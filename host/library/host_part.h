// The host application's part in a run, as rules that every driver of an
// instance follows (zqhost render, the LV2 bridge): which inputs carry the
// signal, what each input is told when a run starts or a value changes, and
// when a sleeping module is woken. A driver feeds the blocks and calls these;
// the Instance does the rest (sleep is honoured there).
#ifndef ZQ_HOST_HOST_PART_H
#define ZQ_HOST_HOST_PART_H

#include <cstdint>

#include "zq_host.h"

namespace zq::host {

// An Audio input whose name has the word "In" or "Input" (any case): a pin
// that carries the signal rather than controls it ("L In (mono)", "Signal
// In", "Input"; not "Gate", "Pitch", "Index").
bool IsSignalInput(const PinInfo& pin);

// An Audio input or setting that is no signal input: a control ("Size",
// "Pitch", "Gate"), whose block holds a value rather than a stream.
bool IsControlInput(const PinInfo& pin);

// Tells input `pin` how it starts at `time`: an input fed by a stream (a
// file, a connected audio port) is Streaming; any other input is Static with
// `value`, the list value of an Enum pin (an Audio pin's value is in its
// block, so 0 there). Version 2 keeps the variables of Enum, Bool and Int
// pins itself: `value` is written into the pin's variable first, and a
// Setting pin gets only that, no status. Also how an input that is plugged
// in or out later starts again.
void StartInput(Instance& instance, uint32_t time, int32_t pin, bool streaming, int32_t value);

// A value that changes at `time`: a ChangedOnce update there, carrying
// `value` as StartInput does (version 2 writes it into the variable when due).
void ChangeInput(Instance& instance, uint32_t time, int32_t pin, int32_t value);

// True when any of the n samples is not 0.
bool CarriesSignal(const float* samples, int32_t n);

// A sleeping module is woken by its upstream playing again: when `samples`,
// the next n samples of the streaming input `pin`, carry a signal, the input
// is told it is Streaming at the next block's start (the block then sends
// Resume first). Nothing happens while the module is awake. Allocates
// nothing when the Instance has room for the event (HostConfig::reserved_events).
void WakeOnSignal(Instance& instance, int32_t pin, const float* samples, int32_t n);

}  // namespace zq::host

#endif

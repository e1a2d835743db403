// Which input pins the channels of the input feed. Without --in, channel 1
// feeds the first signal input and channel 2 the second one, the latter only
// for a module with two Audio outputs or more; control pins are fed only
// when --in names them.
#ifndef ZQ_HOST_ZQHOST_INPUT_ROUTING_H
#define ZQ_HOST_ZQHOST_INPUT_ROUTING_H

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "zq_host.h"

namespace zqhost {

struct Feed {
    int32_t pin = -1;
    int channel = 0;  // 0-based
};

// The signal inputs (zq::host::IsSignalInput), in pin order.
std::vector<int32_t> SignalInputs(const zq::host::Instance& instance);
std::vector<int32_t> AudioOutputs(const zq::host::Instance& instance);

// The feeds for an input of `channels` channels named `source` (for
// messages). `in_options` are the --in options; `set_pins` the pins that
// --set gives a value. `from_file` is false for the built-in signal, which
// has as many channels as the routing takes (`channels` is then the most
// it may take). Warns, in one line, about the channels that feed nothing,
// unless `per_channel` (each channel then feeds an instance of its own:
// the routing must take one channel). Throws a ToolError for a channel the
// input lacks, a pin that cannot take a channel, a file that no pin takes,
// and --per-channel with a routing that takes more than one channel.
std::vector<Feed> RouteInput(const zq::host::Instance& instance, const std::vector<std::string>& in_options,
                             const std::set<int32_t>& set_pins, int channels, bool from_file,
                             const std::string& source, bool per_channel = false);

// The channels (0-based) that `feeds` take, in order.
std::set<int> FedChannels(const std::vector<Feed>& feeds);

}  // namespace zqhost

#endif

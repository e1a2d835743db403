/*
 * Turns the --in options, or a default pairing when there are none, into the list of feeds that
 * says which channel plays into which pin. RouteInput chooses one of the two paths, reduces the
 * result to the set of channels it uses, and judges --per-channel and the dropped channels from
 * that set. Requests that cannot be met leave as a ToolError, while a channel nobody takes only
 * causes a warning. The default path hands the channels it has already reported to the final
 * warning, so that none is named twice.
 */
#include "input_routing.h"

#include <cctype>
#include <cstdlib>

#include "host_part.h"
#include "pin_values.h"
#include "tool_error.h"

namespace zqhost {

namespace {

std::string ChannelWord(int channels) { return std::to_string(channels) + (channels == 1 ? " channel" : " channels"); }

}  // namespace

// Pins come out in ascending order, and DefaultFeeds relies on it: position k in this list is
// paired with channel k. Pin can answer null for an index, so that test comes before the pin is
// looked at.
std::vector<int32_t> SignalInputs(const zq::host::Instance& instance) {
    std::vector<int32_t> pins;
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info != nullptr && zq::host::IsSignalInput(*info)) {
            pins.push_back(p);
        }
    }
    return pins;
}

std::vector<int32_t> AudioOutputs(const zq::host::Instance& instance) {
    std::vector<int32_t> pins;
    for (int32_t p = 0; p < instance.pin_blocks(); ++p) {
        const zq::host::PinInfo* info = instance.Pin(p);
        if (info != nullptr && info->direction == zq::kOut && info->datatype == zq::kAudio) {
            pins.push_back(p);
        }
    }
    return pins;
}

// Being a set, it counts a channel once however many pins it feeds: "A=1" and "B=1" give {0},
// which still suits --per-channel.
std::set<int> FedChannels(const std::vector<Feed>& feeds) {
    std::set<int> channels;
    for (const Feed& feed : feeds) {
        channels.insert(feed.channel);
    }
    return channels;
}

namespace {

// --in's feeds, each option checked: an Audio input, not also --set, fed
// once, from a channel the input has.
std::vector<Feed> FeedsNamed(const zq::host::Instance& instance, const std::vector<std::string>& in_options,
                             const std::set<int32_t>& set_pins, int channels, const std::string& source) {
    std::vector<Feed> feeds;
    // Tracks pins, not channels: one channel may feed several pins, but a pin takes a single
    // channel.
    std::set<int32_t> fed;
    for (const std::string& option : in_options) {
        std::string name, rest;
        SplitAssignment(option, "--in", &name, &rest);
        Feed feed;
        feed.pin = FindPin(instance, name);
        const zq::host::PinInfo* info = instance.Pin(feed.pin);
        if (info == nullptr || info->direction != zq::kIn || info->datatype != zq::kAudio) {
            // Without pin info the message falls back on the name as typed. Past this check `info`
            // is not null, which the later messages depend on.
            throw ToolError("--in " + option + ": " + (info != nullptr ? info->name : name) +
                            " is not an Audio input pin");
        }
        if (set_pins.count(feed.pin) != 0) {
            throw ToolError("--in " + option + ": " + info->name + " is also given a value with --set");
        }
        if (!fed.insert(feed.pin).second) {
            throw ToolError("--in " + option + ": " + info->name + " is fed twice");
        }
        // `end` points into `number`, so the trimmed text is kept in a named string. "2x" stops at
        // 'x' and is refused; an empty text would leave `end` at the terminator, hence its own
        // test.
        char* end = nullptr;
        const std::string number = Trim(rest);
        const long channel = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || channel < 1) {
            throw ToolError("--in " + option + ": '" + number + "' is not a channel number (1, 2, ...)");
        }
        // Compared as a long, before the cast to int, so a number too large for strtol, which
        // comes back as LONG_MAX, is refused here too.
        if (channel > channels) {
            throw ToolError("--in " + option + ": " + source + " has " + ChannelWord(channels) +
                            ", so there is no channel " + std::to_string(channel));
        }
        feed.channel = static_cast<int>(channel - 1);
        feeds.push_back(feed);
    }
    return feeds;
}

// The feeds without --in: channel k to the k-th signal input, the second
// only for a module with two Audio outputs or more; a signal input that
// --set gives a value drops its channel (added to `warned` once said).
std::vector<Feed> DefaultFeeds(const zq::host::Instance& instance, const std::set<int32_t>& set_pins, int channels,
                               bool from_file, const std::string& source, std::set<int>* warned) {
    std::vector<Feed> feeds;
    const std::vector<int32_t> signal = SignalInputs(instance);
    // A stereo file into a module with one Audio output gives takes = 1: channel 1 is fed and
    // channel 2 is left for WarnDropped.
    const size_t takes = AudioOutputs(instance).size() >= 2 ? 2 : 1;
    for (size_t k = 0; k < signal.size() && k < takes && static_cast<int>(k) < channels; ++k) {
        if (set_pins.count(signal[k]) != 0) {
            if (from_file) {
                warned->insert(static_cast<int>(k));
                Warn("channel " + std::to_string(k + 1) + " of " + source + " is dropped: " +
                     instance.Pin(signal[k])->name + " has a value from --set");
            }
            // The pin's channel is skipped, not moved along: with the first signal input under
            // --set, channel 2 still goes to the second one.
            continue;
        }
        Feed feed;
        feed.pin = signal[k];
        feed.channel = static_cast<int>(k);
        feeds.push_back(feed);
    }
    // Tests the module's signal inputs rather than `feeds`: when --set holds the inputs, the feeds
    // may be empty, and that only warns.
    if (from_file && signal.empty()) {
        throw ToolError("the module has no signal input to take " + source +
                        "; name the pin that takes a channel with --in PIN=CHANNEL (pins: " +
                        PinNames(instance) + ")");
    }
    return feeds;
}

// One warning line for the channels of a file that feed nothing (and that
// no earlier warning named), with what would feed them.
void WarnDropped(const std::set<int>& fed, const std::set<int>& warned, int channels, bool named_feeds,
                 const std::string& source) {
    // Holds channel numbers as the user counts them, from 1, while `fed` and `warned` count from
    // 0.
    std::vector<int> dropped;
    for (int c = 0; c < channels; ++c) {
        if (fed.count(c) == 0 && warned.count(c) == 0) {
            dropped.push_back(c + 1);
        }
    }
    if (dropped.empty()) {
        return;
    }
    std::string list;
    for (size_t k = 0; k < dropped.size(); ++k) {
        // Channels 2, 3 and 4 read "2, 3 and 4"; two of them are joined by "and" alone.
        list += (k == 0 ? "" : k + 1 == dropped.size() ? " and " : ", ") + std::to_string(dropped[k]);
    }
    const bool one = dropped.size() == 1;
    // --per-channel is suggested only when exactly one channel is fed, since RouteInput refuses it
    // for more. With --in given and several channels fed, no hint is left and the brackets go too.
    std::string hint = fed.size() == 1 ? "--per-channel for one instance per channel" : "";
    if (!named_feeds) {
        hint += std::string(hint.empty() ? "" : ", or ") + "--in PIN=CHANNEL";
    }
    Warn(std::string(one ? "channel " : "channels ") + list + " of " + source + (one ? " is" : " are") +
         " dropped: no input pin takes " + (one ? "it" : "them") + (hint.empty() ? "" : " (use " + hint + ")"));
}

}  // namespace

std::vector<Feed> RouteInput(const zq::host::Instance& instance, const std::vector<std::string>& in_options,
                             const std::set<int32_t>& set_pins, int channels, bool from_file,
                             const std::string& source, bool per_channel) {
    std::set<int> warned;  // channels already reported as dropped
    // A single --in replaces the default pairing as a whole; pins it doesn't name get no channel.
    const std::vector<Feed> feeds = !in_options.empty()
                                        ? FeedsNamed(instance, in_options, set_pins, channels, source)
                                        : DefaultFeeds(instance, set_pins, channels, from_file, source, &warned);
    const std::set<int> fed = FedChannels(feeds);
    if (per_channel && from_file && fed.size() > 1) {
        throw ToolError("--per-channel runs one instance per channel of " + source + ", but the module takes " +
                        std::to_string(fed.size()) + " of its channels; it is for a module that takes one " +
                        "(name it with --in PIN=CHANNEL)");
    }
    if (from_file && !per_channel) {
        WarnDropped(fed, warned, channels, !in_options.empty(), source);
    }
    return feeds;
}

}  // namespace zqhost

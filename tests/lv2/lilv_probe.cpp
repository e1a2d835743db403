// A small LV2 host on lilv, the library LV2 hosts read bundles with, for what
// lv2info does not show and lv2apply does not do: the unit of every port,
// the values of every preset as lilv reads them, and a file played through
// a plug-in with one of its presets applied (as lv2apply plays it: no
// features, one frame per run). The plug-ins are found on LV2_PATH.
//
//   lilv_probe ports URI               per port: "SYMBOL UNIT" (the unit's URI, or -)
//   lilv_probe presets URI             per preset: "preset URI LABEL", then
//                                      "SYMBOL = VALUE" (%f) for each port it sets
//   lilv_probe apply URI PRESET IN OUT [FRAMES]
//                                      IN through the plug-in into OUT (float
//                                      WAV) with PRESET applied; IN "-" for a
//                                      plug-in without audio inputs, then
//                                      FRAMES frames at 44100 Hz
// Exit status 0, or 1 with a message on stderr.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

namespace {

const char* const kUnitUri = "http://lv2plug.in/ns/extensions/units#unit";

int Fail(const std::string& message) {
    std::fprintf(stderr, "lilv_probe: %s\n", message.c_str());
    return 1;
}

// The URID map a preset's state needs: URIs numbered in the order asked.
std::vector<std::string> g_uris;
// An id is the position plus one, since 0 is reserved for no URID. The list is global and the
// handle unused, so ids stay the same for the whole process, which the type check in SetValue
// relies on.
LV2_URID Map(LV2_URID_Map_Handle, const char* uri) {
    for (size_t i = 0; i < g_uris.size(); ++i) {
        if (g_uris[i] == uri) {
            return static_cast<LV2_URID>(i + 1);
        }
    }
    g_uris.push_back(uri);
    return static_cast<LV2_URID>(g_uris.size());
}
LV2_URID_Map g_map = {nullptr, Map};

// The member initialiser makes the world before the constructor body loads the bundles on LV2_PATH
// into it. Plug-ins found in it belong to it, so it must outlive them; main holds it until the
// command is done.
struct World {
    LilvWorld* world = lilv_world_new();
    World() { lilv_world_load_all(world); }
    ~World() { lilv_world_free(world); }
};

// The node serves the lookup alone; the plug-in found stays the world's and is not freed by the
// caller. Null when the URI is unknown.
const LilvPlugin* FindPlugin(LilvWorld* world, const char* uri) {
    LilvNode* node = lilv_new_uri(world, uri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), node);
    lilv_node_free(node);
    return plugin;
}

int PrintPorts(LilvWorld* world, const LilvPlugin* plugin) {
    LilvNode* unit = lilv_new_uri(world, kUnitUri);
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports(plugin); ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        LilvNodes* units = lilv_port_get_value(plugin, port, unit);
        // A port may have no unit, or one described inline by a blank node; both print as -.
        const LilvNode* first = units != nullptr ? lilv_nodes_get_first(units) : nullptr;
        std::printf("%s %s\n", lilv_node_as_string(lilv_port_get_symbol(plugin, port)),
                    first != nullptr && lilv_node_is_uri(first) ? lilv_node_as_uri(first) : "-");
        lilv_nodes_free(units);
    }
    lilv_node_free(unit);
    return 0;
}

// The float values a state sets, by port symbol.
struct Values {
    // Mapped through the same list as g_map, so it equals the type id lilv hands to SetValue for a
    // float.
    LV2_URID atom_float = Map(nullptr, LV2_ATOM__Float);
    std::map<std::string, float> by_symbol;
    bool bad = false;
};

// lilv calls this for the port values of a state. It cannot return an error, so a value that is
// not an atom float of the right size sets `bad`, and PresetValues then rejects the preset as a
// whole.
void SetValue(const char* symbol, void* data, const void* value, uint32_t size, uint32_t type) {
    Values* values = static_cast<Values*>(data);
    if (type != values->atom_float || size != sizeof(float)) {
        values->bad = true;
        return;
    }
    float number;
    std::memcpy(&number, value, sizeof number);
    values->by_symbol[symbol] = number;
}

bool PresetValues(LilvWorld* world, const LilvNode* preset, Values* values) {
    // Loading the world reads the bundles' manifests; a preset's own data usually sits in a
    // further file, which must be loaded before a state can be built from it.
    lilv_world_load_resource(world, preset);
    LilvState* state = lilv_state_new_from_world(world, &g_map, preset);
    if (state == nullptr) {
        return false;
    }
    lilv_state_emit_port_values(state, SetValue, values);
    lilv_state_free(state);
    return !values->bad;
}

int PrintPresets(LilvWorld* world, const LilvPlugin* plugin) {
    LilvNode* kind = lilv_new_uri(world, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world, LILV_NS_RDFS "label");
    LilvNodes* presets = lilv_plugin_get_related(plugin, kind);
    int status = 0;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        Values values;
        if (!PresetValues(world, preset, &values)) {
            // One unreadable preset does not stop the listing, but it leaves the exit status at 1.
            status = Fail(std::string(lilv_node_as_uri(preset)) + ": no state lilv can read");
            continue;
        }
        LilvNode* name = lilv_world_get(world, preset, label, nullptr);
        std::printf("preset %s %s\n", lilv_node_as_uri(preset), name != nullptr ? lilv_node_as_string(name) : "-");
        lilv_node_free(name);
        // In port order, as a host lists them.
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports(plugin); ++p) {
            // Walking the ports instead of the map gives port order, as the map is sorted by
            // symbol. A port the preset does not set is left out.
            const char* symbol =
                lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, p)));
            const auto found = values.by_symbol.find(symbol);
            if (found != values.by_symbol.end()) {
                std::printf("%s = %f\n", symbol, static_cast<double>(found->second));
            }
        }
    }
    lilv_nodes_free(presets);
    lilv_node_free(label);
    lilv_node_free(kind);
    return status;
}

// The plug-in's ports: audio buffers of one frame, controls at their
// defaults, then the preset's values.
struct Buffers {
    // Indexed by port, with the entries of audio ports unused. The lists below hold port indexes
    // in port order, which makes them the channel order of the files.
    std::vector<float> controls;
    std::vector<uint32_t> audio_in, audio_out;
};

// Sizes both vectors before connecting anything: the plug-in keeps the addresses, so neither may
// grow afterwards. A port has one float in `frame`, enough for runs of a single frame and no more.
bool ConnectPorts(LilvWorld* world, const LilvPlugin* plugin, LilvInstance* instance, const Values& preset,
                  Buffers* ports, std::vector<float>* frame) {
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    ports->controls.assign(count, 0.0f);
    frame->assign(count, 0.0f);
    std::vector<float> defaults(count, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
    LilvNode* cv = lilv_new_uri(world, LV2_CORE__CVPort);
    LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        // CV ports are carried like audio and so become channels of the files.
        if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv)) {
            (lilv_port_is_a(plugin, port, input) ? ports->audio_in : ports->audio_out).push_back(i);
            lilv_instance_connect_port(instance, i, &(*frame)[i]);
            continue;
        }
        const auto value = preset.by_symbol.find(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
        ports->controls[i] = value != preset.by_symbol.end() ? value->second : defaults[i];
        lilv_instance_connect_port(instance, i, &ports->controls[i]);
    }
    lilv_node_free(input);
    lilv_node_free(cv);
    lilv_node_free(audio);
    return true;
}

// Opens the output last, once the preset, the input file, the instance and the channel count have
// proved usable, so a failure in any of these leaves OUT untouched.
int Apply(LilvWorld* world, const LilvPlugin* plugin, const char* preset_uri, const char* in_path,
          const char* out_path, long frames) {
    LilvNode* preset = lilv_new_uri(world, preset_uri);
    Values values;
    const bool read = PresetValues(world, preset, &values);
    lilv_node_free(preset);
    if (!read) {
        return Fail(std::string(preset_uri) + ": no preset lilv can read");
    }
    SF_INFO in_info = {};
    SNDFILE* in = nullptr;
    if (std::strcmp(in_path, "-") != 0) {
        in = sf_open(in_path, SFM_READ, &in_info);
        if (in == nullptr) {
            // Null asks libsndfile for the error of the last failed open, as there is no handle to
            // ask.
            return Fail(std::string(in_path) + ": " + sf_strerror(nullptr));
        }
        frames = static_cast<long>(in_info.frames);
    } else {
        // Kept in in_info because the rates of both the plug-in and the output file are read from
        // there.
        in_info.samplerate = 44100;
    }
    LilvInstance* instance = lilv_plugin_instantiate(plugin, in_info.samplerate, nullptr);
    if (instance == nullptr) {
        return Fail("the plug-in does not instantiate");
    }
    Buffers ports;
    std::vector<float> frame;
    ConnectPorts(world, plugin, instance, values, &ports, &frame);
    // This also guards the read below: sf_readf_float stores as many floats as the file has
    // channels, and in_frame has room for one per audio input. A stereo file for a plug-in with
    // one input would store 2 floats in room for 1.
    if (in != nullptr && static_cast<size_t>(in_info.channels) != ports.audio_in.size()) {
        return Fail("the file has " + std::to_string(in_info.channels) + " channels for " +
                    std::to_string(ports.audio_in.size()) + " audio inputs");
    }
    SF_INFO out_info = {};
    out_info.samplerate = in_info.samplerate;
    out_info.channels = static_cast<int>(ports.audio_out.size());
    // Float samples keep the output's values as they are, with no rounding to integers and no
    // clipping at 1.
    out_info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(out_path, SFM_WRITE, &out_info);
    if (out == nullptr) {
        return Fail(std::string(out_path) + ": " + sf_strerror(nullptr));
    }
    lilv_instance_activate(instance);
    std::vector<float> in_frame(ports.audio_in.size()), out_frame(ports.audio_out.size());
    for (long f = 0; f < frames; ++f) {
        // A file that ends before its announced length ends the render early.
        if (in != nullptr && sf_readf_float(in, in_frame.data(), 1) != 1) {
            break;
        }
        // Spreads the interleaved channels over the port slots: with audio inputs at ports 0 and
        // 3, channel 1 goes to frame[3]. Without a file in_frame stays zero, so audio inputs get
        // silence.
        for (size_t c = 0; c < ports.audio_in.size(); ++c) {
            frame[ports.audio_in[c]] = in_frame[c];
        }
        lilv_instance_run(instance, 1);
        for (size_t c = 0; c < ports.audio_out.size(); ++c) {
            out_frame[c] = frame[ports.audio_out[c]];
        }
        sf_writef_float(out, out_frame.data(), 1);
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    // Closing completes the WAV header and flushes the samples.
    sf_close(out);
    if (in != nullptr) {
        sf_close(in);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return Fail("usage: lilv_probe ports|presets URI | apply URI PRESET IN OUT [FRAMES]");
    }
    World world;
    const LilvPlugin* plugin = FindPlugin(world.world, argv[2]);
    if (plugin == nullptr) {
        return Fail(std::string("no plug-in ") + argv[2] + " on LV2_PATH");
    }
    const std::string command = argv[1];
    if (command == "ports" && argc == 3) {
        return PrintPorts(world.world, plugin);
    }
    if (command == "presets" && argc == 3) {
        return PrintPresets(world.world, plugin);
    }
    if (command == "apply" && (argc == 6 || argc == 7)) {
        // Without FRAMES the count is 0; that matters for IN "-" alone, which then gives a file
        // with no samples.
        return Apply(world.world, plugin, argv[3], argv[4], argv[5], argc == 7 ? std::atol(argv[6]) : 0);
    }
    // Reached by an unknown command or a wrong number of arguments, after the plug-in was found.
    return Fail("usage: lilv_probe ports|presets URI | apply URI PRESET IN OUT [FRAMES]");
}

// jack_probe SECONDS PORT...
//
// A JACK client for the real-time test: it connects one input of its own to
// each output PORT (of the plug-in that jalv runs), listens for SECONDS and
// prints what it heard, one line per port:
//   PORT frames N peak P nonfinite K
// then "xruns X" (the server's xruns while it listened, whoever caused them).
// Exits 0 when every port delivered frames, all of them finite.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const size_t kMaxPorts = 16;

struct Heard {
    jack_port_t* port = nullptr;
    std::atomic<long long> frames{0};
    std::atomic<long long> nonfinite{0};
    std::atomic<float> peak{0.0f};
};

Heard g_heard[kMaxPorts];
size_t g_ports = 0;
std::atomic<int> g_xruns{0};

int Process(jack_nframes_t n, void*) {
    for (size_t p = 0; p < g_ports; ++p) {
        const float* samples = static_cast<const float*>(jack_port_get_buffer(g_heard[p].port, n));
        long long bad = 0;
        float peak = g_heard[p].peak.load(std::memory_order_relaxed);
        for (jack_nframes_t i = 0; i < n; ++i) {
            if (!std::isfinite(samples[i])) {
                ++bad;
            } else if (std::fabs(samples[i]) > peak) {
                peak = std::fabs(samples[i]);
            }
        }
        g_heard[p].peak.store(peak, std::memory_order_relaxed);
        g_heard[p].nonfinite += bad;
        g_heard[p].frames += n;
    }
    return 0;
}

int Xrun(void*) {
    ++g_xruns;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || static_cast<size_t>(argc - 2) > kMaxPorts) {
        std::fprintf(stderr, "usage: jack_probe SECONDS PORT... (at most %zu ports)\n", kMaxPorts);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    jack_status_t status;
    jack_client_t* client = jack_client_open("zqtest_probe", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_probe: no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 2;
    }
    g_ports = static_cast<size_t>(argc - 2);
    for (size_t p = 0; p < g_ports; ++p) {
        g_heard[p].port = jack_port_register(client, ("in_" + std::to_string(p)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             JackPortIsInput, 0);
    }
    jack_set_process_callback(client, &Process, nullptr);
    jack_set_xrun_callback(client, &Xrun, nullptr);
    if (jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_probe: cannot activate\n");
        return 2;
    }
    for (size_t p = 0; p < g_ports; ++p) {
        if (jack_connect(client, argv[2 + p], jack_port_name(g_heard[p].port)) != 0) {
            std::fprintf(stderr, "jack_probe: cannot connect %s\n", argv[2 + p]);
            return 2;
        }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    jack_deactivate(client);
    bool good = true;
    for (size_t p = 0; p < g_ports; ++p) {
        const Heard& heard = g_heard[p];
        std::printf("%s frames %lld peak %g nonfinite %lld\n", argv[2 + p], heard.frames.load(), heard.peak.load(),
                    heard.nonfinite.load());
        good = good && heard.frames > 0 && heard.nonfinite == 0;
    }
    std::printf("xruns %d\n", g_xruns.load());
    jack_client_close(client);
    return good ? 0 : 1;
}

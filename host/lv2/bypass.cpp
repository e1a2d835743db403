#include "bypass.h"

#include <algorithm>
#include <cmath>

namespace zq::host::lv2 {

void Bypass::Reset(double sample_rate) {
    m_length = std::max<int32_t>(1, static_cast<int32_t>(std::lround(sample_rate * kBypassFadeSeconds)));
    m_position = 0;
    m_direction = -1;
}

void Bypass::Mix(float* out, const float* dry, int32_t n) const {
    const float step = 1.0f / static_cast<float>(m_length);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t position = std::min(std::max(m_position + m_direction * (i + 1), 0), m_length);
        const float to = dry != nullptr ? dry[i] : 0.0f;
        if (position == m_length) {
            out[i] = to;  // the dry input itself, not a product that might round
        } else if (position > 0) {
            out[i] += (to - out[i]) * (static_cast<float>(position) * step);
        }
    }
}

void Bypass::Advance(int32_t n) {
    const int64_t moved = static_cast<int64_t>(m_position) + static_cast<int64_t>(m_direction) * n;
    m_position = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(moved, 0), m_length));
}

}  // namespace zq::host::lv2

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
    // The fade, for as long as it lasts in these samples...
    const float step = 1.0f / static_cast<float>(m_length);
    int32_t i = 0;
    int32_t position = m_position + m_direction;
    for (; i < n && position > 0 && position < m_length; ++i, position += m_direction) {
        const float to = dry != nullptr ? dry[i] : 0.0f;
        out[i] += (to - out[i]) * (static_cast<float>(position) * step);
    }
    // ...then at rest: the dry input itself (not a product that might round),
    // or the module's output untouched.
    if (i < n && position >= m_length) {
        if (dry != nullptr) {
            std::copy_n(dry + i, n - i, out + i);
        } else {
            std::fill_n(out + i, n - i, 0.0f);
        }
    }
}

void Bypass::Advance(int32_t n) {
    const int64_t moved = static_cast<int64_t>(m_position) + static_cast<int64_t>(m_direction) * n;
    m_position = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(moved, 0), m_length));
}

}  // namespace zq::host::lv2

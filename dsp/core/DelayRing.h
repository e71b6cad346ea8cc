#pragma once

// Delay rings whose length is a power of two, so that positions wrap with a mask: the engine's dry
// and power rings, the paths' align rings and the oversampler's pad ring.

namespace marrow::dsp
{

// Ring length for a delay of up to minimum − 1 samples: the smallest power of two that is at least 4
// and at least minimum.
constexpr int ringLength (int minimum) noexcept
{
    int n = 4;
    while (n < minimum)
        n <<= 1;
    return n;
}

// Writes x at pos, advances pos (masked) and returns the value written `delay` samples before x
// (x itself for delay 0). The caller keeps delay below the ring length (mask + 1).
inline float ringDelay (float* buffer, int mask, int& pos, float x, int delay) noexcept
{
    buffer[pos] = x;
    pos = (pos + 1) & mask;
    return buffer[(pos - 1 - delay) & mask];
}

} // namespace marrow::dsp

#pragma once

#include <cstdint>

namespace marrow::dsp
{

// The engine's control snapshot: every parameter in real units, taken once per host block.
struct SaturatorParams
{
    int32_t style = 0; // 0 Tape, 1 Tube, 2 Transformer, 3 Triode, 4 Pentode
    float drive = 0.0f;
    float punish = 0.0f;
    float lowcut = 20.0f; // Hz
    bool thump = false;
    float tone = 0.0f;        // dB
    float highcut = 20000.0f; // Hz
    bool steep = false;
    float bias = 0.0f;
    bool autogain = false;
    float mix = 1.0f;       // 0 .. 1
    float output = 0.0f;    // dB
    int32_t quality = 1;    // 0 = 2x, 1 = 4x, 2 = 8x
    int32_t jumpSerial = 0; // preset serial + applied-values count at the snapshot
};

} // namespace marrow::dsp

#pragma once

// Half-band oversampler: raises one channel of a control frame (at most 16 base-rate samples) to
// 2, 4 or 8 times the base rate through a cascade of 2x half-band FIR stages, and brings the
// processed frame back down. The design is fixed: no coefficient depends on the sample rate, so the
// filters and the latency are the same at every rate.
//
// Use per frame of n base samples (n ≤ 16):
//   write the n samples to buffers[0]; upsample(n);
//   process the n·2^S samples of buffers[S] in place;
//   downsample(n), which applies the pad and leaves n base samples in buffers[0].
//
// Taps and histories are single precision; every filter output is accumulated in double.
// Nothing here allocates after prepare().

#include <vector>

namespace marrow::dsp
{

struct Oversampler
{
    // One 2x half-band stage. Its full filter at the higher rate has 4N − 1 taps: the centre tap 0.5
    // (never stored), zeros at the other even offsets and `coefs` at the odd offsets
    // −(2N − 1) .. 2N − 1; its delay is 2N − 1 samples of the higher rate. Both directions run the
    // polyphase form: a symmetric odd-tap branch over the 2N newest samples and a pure delay
    // carrying the centre tap.
    struct Stage
    {
        int sideTaps = 0;               // N: non-zero taps on each side of the centre
        std::vector<float> coefs;       // 2N odd-offset taps; coefs[j] at offset 2j − (2N − 1)
        std::vector<float> upHistory;   // 4N: each input written twice (p and p + 2N)
        std::vector<float> downHistory; // 4N: the same for the even inputs of the downsampling
        int upPos = 0;                  // history positions, counting down from 2N
        int downPos = 0;
        std::vector<float> upDelay; // N + 1 entries, indexed modulo N
        int upDelayPos = 0;
        std::vector<float> downDelay; // N + 1 entries, indexed modulo N + 1
        int downDelayPos = 0;

        // The longest branch a stage may have (the first stage's).
        static constexpr int kMaxSideTaps = 48;

        // Sets N = n (clamped to 1 .. kMaxSideTaps) and computes the Kaiser-windowed (β = 13)
        // half-band taps, normalised so that the stage passes DC with gain 1; sizes and zeroes the
        // histories and delay lines and sets all four positions to 0. Allocates.
        void design (int n);

        // Zeroes both histories and both delay lines and sets the four positions to 0.
        void reset() noexcept;

        // base → 2x: reads count samples, writes 2·count samples to out.
        void upsample (float const* in, float* out, int count) noexcept;
        // 2x → base: reads 2·count samples, writes count samples to out (out may alias in).
        void downsample (float const* in, float* out, int count) noexcept;
    };

    int numStages = 0;             // S, 0 .. 3
    int pad = 0;                   // extra delay in top-rate samples that makes the latency whole base samples
    int latency = 0;               // total delay of upsampling, pad and downsampling, in base samples
    std::vector<Stage> stages;     // stage s converts between 2^s and 2^(s+1) times the base rate
    std::vector<float> buffers[4]; // buffer s: one frame at 2^s times the base rate (16 << s)
    std::vector<float> padDelay = std::vector<float> (4, 0.0f); // pad ring, a power of two long
    int padDelayMask = 3;
    int padDelayPos = 0;

    // Builds the stage cascade (N = 48 for stage 0, 12 for stage 1, 9 for every further stage),
    // the latency and pad, the pad ring and the frame buffers 0 .. S, discarding the previous
    // histories. Allocates: call only while no audio is processed. The stage count is clamped to
    // 0 .. 3 (there are four frame buffers).
    // Latencies: 1 stage 95 (pad 0), 2 stages 107 (pad 2), 3 stages 111 (pad 2); 0 stages 0.
    void prepare (int stageCount);

    // Clears the signal state: every stage's histories, delay lines and positions, and the contents
    // of the pad ring (its position stays). Coefficients and buffers sizes stay.
    void reset() noexcept;

    // Raises the n base samples in buffers[0] (n ≤ 16) to n·2^S samples in buffers[S].
    void upsample (int n) noexcept;

    // Delays the n·2^S samples in buffers[S] by the pad and brings them down to n base samples in
    // buffers[0]. The intermediate buffers are overwritten.
    void downsample (int n) noexcept;
};

} // namespace marrow::dsp

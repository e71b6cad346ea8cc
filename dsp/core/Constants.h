#pragma once

namespace marrow::dsp
{

// The control frame, in samples at the base rate. Controls, smoothers, the band analysis and the
// level statistics move once per frame, and the audio path never processes more than one frame (or
// the rest of one) at a time, so its scratch buffers are a frame long.
inline constexpr int kControlFrame = 16;

// The bands of the loudness analysis: the band bank's band-pass sections, the automatic gain's
// per-band equalisation and the path's per-band weights all have this many.
inline constexpr int kBands = 20;

// The loudest K-weighted power (about +12 dB: four times full scale) the loudness measurements take:
// louder powers carry no loudness a listener could match, but an input step of thousands (the input
// guard lets values up to 10000 through) would leave them in a measurement for seconds.
inline constexpr float kMaxLoudnessPower = 16.0f;

// The largest dry sample the path's conditioned reference takes (+12 dBFS, the amplitude of
// kMaxLoudnessPower). Its coupling and DC high-passes turn a step far beyond full scale (the input
// guard lets DC at 10000 through) into a tail of the same size that the input never had, which would
// sound over the quieter material after it for a quarter of a second.
inline constexpr float kMaxReferenceAmplitude = 4.0f;

// The largest oversampling factor (8x, at the highest quality).
inline constexpr int kMaxOversampling = 8;

} // namespace marrow::dsp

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

// The largest oversampling factor (8x, at the highest quality).
inline constexpr int kMaxOversampling = 8;

} // namespace marrow::dsp

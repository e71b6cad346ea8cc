#pragma once

// Write access to an automatic gain's state for tests that start from a state that is slow or
// impossible to reach by playing sound (a running hand-over, a cleared onset ceiling). Reading needs
// no such access: AutoGain::state().

#include "dsp/path/AutoGain.h"

namespace marrow::dsp::path
{
struct AutoGainTestAccess
{
    static AutoGain::State& state (AutoGain& g) noexcept { return g.st; }
};
} // namespace marrow::dsp::path

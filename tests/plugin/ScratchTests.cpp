#include "EngineHelpers.h"
#include "dsp/path/AutoGain.h"
#include "tests/dsp/engine/test_engine_rig.h"
#include "tests/dsp/path/path_internals.h"
using namespace marrow::testing;
TEST (Scratch, SettledCorrectionByLevel)
{
    const int rate = 48000;
    auto p = makePlugin();
    p->prepareToPlay (rate, 512);
    const char* mat = std::getenv ("MAT") ? std::getenv ("MAT") : "white";
    for (int program = 0; program < 25; ++program)
    {
        p->setCurrentProgram (program);
        auto controls = expectedControls (*p);
        std::printf ("%-16s", p->getProgramName (program).toRawUTF8());
        for (float level : { -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f })
        {
            auto e = std::make_unique<marrow::dsp::SaturatorEngine>();
            e->prepare (rate);
            juce::AudioBuffer<float> b;
            if (std::string (mat) == "pink")
                b = pinkNoise (rate * 3, level, 3);
            else
            {
                b.setSize (2, rate * 3);
                std::mt19937 rng (3);
                std::normal_distribution<float> g (0.0f, std::pow (10.0f, level / 20.0f));
                for (int i = 0; i < b.getNumSamples(); ++i) { float v = g (rng); b.setSample (0, i, v); b.setSample (1, i, v); }
            }
            for (int pos = 0; pos < b.getNumSamples(); pos += 512)
                e->process (controls, b.getWritePointer (0, pos), b.getWritePointer (1, pos), std::min (512, b.getNumSamples() - pos));
            auto& path = marrow::dsp::EngineTestAccess::path (*e, e->switchView().audible);
            std::printf (" %6.2f", marrow::dsp::path::internals (path).autoGain.state().measuredDb);
        }
        std::printf ("\n");
    }
}

// The real engine on the audio thread: no allocation at any quality or across switches, finite
// output for hostile input and recovery afterwards, no crash or hang on non-finite parameter values.

#include "AllocationCounter.h"
#include "EngineHelpers.h"

#include <limits>
#include <thread>

using namespace marrow::testing;

TEST (EngineRealtime, ProcessBlockNeverAllocatesAtAnyQualityOrAcrossSwitches)
{
    auto p = makePlugin();
    p->prepareToPlay (48000.0, 512);
    auto audio = music (48000 * 3);
    juce::MidiBuffer midi;
    // The engine beside the plug-in, fed the same snapshots, shows the switches the plug-in goes through.
    EngineTwin twin;
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    twin.process (*p, silence);

    long total = 0;
    int block = 0, switching = 0, powerMatched = 0, inherited = 0;
    juce::var previous;
    for (int pos = 0; pos + 512 <= audio.getNumSamples(); pos += 512, ++block)
    {
        // Parameter changes and program jumps arrive between blocks, from another thread in a host.
        switch (block % 24)
        {
            case 0: setPlain (*p, "quality", (float) ((block / 24) % 3)); break; // quality-only switch
            case 6:
                previous = p->currentValues();
                p->setCurrentProgram ((block * 7) % 25);
                break;                                                                       // jump
            case 8: p->applyValueSet (previous); break;                                      // back: retarget
            case 12: setPlain (*p, "style", (float) (block % 5)); break;                     // restart
            case 18: setPlain (*p, "lowcut", (block / 24) % 2 != 0 ? 300.0f : 20.0f); break; // power-matched
            default: break;
        }
        const int len = 1 + (block * 97) % 512;
        float* ch[2] = { audio.getWritePointer (0, pos), audio.getWritePointer (1, pos) };
        juce::AudioBuffer<float> view (ch, 2, len);
        juce::AudioBuffer<float> input;
        input.makeCopyOf (view, true);
        const auto controls = expectedControls (*p);
        {
            ScopedAllocationCount allocations;
            p->processBlock (view, midi);
            total += allocations.count();
        }
        twin.follow (controls, input, view);
        const auto& e = twin.engine();
        switching += e.switchView().switching ? 1 : 0;
        powerMatched += e.switchView().switching && e.switchView().powerMatched ? 1 : 0;
        inherited += e.switchView().switching && e.path (1 - e.switchView().audible).inheritedState() ? 1 : 0;
    }
    EXPECT_EQ (total, 0);
    EXPECT_GT (switching, 20);
    EXPECT_GT (powerMatched, 0);
    EXPECT_GT (inherited, 0);
    EXPECT_TRUE (allFinite (audio));
}

// Hostile input at every style leaves the output finite, and once clean input returns the plug-in
// plays as a fresh one does. After a full-scale square the automatic gain's 0.4 s loudness averages
// take a few seconds to forget it; the comparison is made 3.5 s after the clean input starts.
TEST (EngineRobustness, BadInputLeavesTheOutputFiniteAndRecovers)
{
    const int rate = 48000;
    struct Bad
    {
        const char* name;
        float (*sample) (int i, int c);
        bool recovers; // checked for recovery as well as finiteness
    };
    const Bad inputs[] = {
        { "NaN", [] (int i, int) { return i % 3 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.2f; }, true },
        { "infinity",
          [] (int i, int c)
          { return i % 5 == 0 ? (c == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::infinity() : 0.1f; },
          true },
        { "1e30", [] (int i, int) { return (i % 2 == 0 ? 1e30f : -1e30f); }, true },
        { "denormals", [] (int i, int) { return (i % 2 == 0 ? 1.0e-40f : -3.0e-42f); }, true },
        { "DC", [] (int, int) { return 0.9f; }, true },
        { "full-scale square", [] (int i, int) { return (i / 120) % 2 == 0 ? 1.0f : -1.0f; }, true },
        // The loudest input the base lets through, 80 dB over full scale: the loudness averages need
        // about 9 s to forget it, so only finiteness is checked.
        { "square at 10000", [] (int i, int) { return (i / 240) % 2 == 0 ? 10000.0f : -10000.0f; }, false },
    };

    const auto clean = music (rate * 4);
    const int from = rate * 7 / 2, to = rate * 4;
    std::vector<std::string> failures[5];
    std::vector<std::thread> threads;
    for (int style = 0; style < 5; ++style)
    {
        std::vector<std::unique_ptr<marrow::FxProcessor>> plugins;
        for (size_t k = 0; k <= std::size (inputs); ++k)
        {
            auto p = makePlugin();
            setPlain (*p, "style", (float) style);
            setPlain (*p, "drive", 10.0f);
            setPlain (*p, "punish", 10.0f);
            p->prepareToPlay (rate, 512);
            plugins.push_back (std::move (p));
        }
        // Each style on its own thread; the instances are made here, on the message thread.
        threads.emplace_back (
            [&, style, plugins = std::move (plugins)]
            {
                auto& out = failures[style];
                auto reference = clean;
                render (*plugins.back(), reference, 512); // a fresh instance on the clean input
                const double referenceDb = powerDb (reference, from, to);
                for (size_t k = 0; k < std::size (inputs); ++k)
                {
                    const auto& bad = inputs[k];
                    auto& p = *plugins[k];
                    juce::AudioBuffer<float> b (2, rate / 4);
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < b.getNumSamples(); ++i)
                            b.setSample (c, i, bad.sample (i, c));
                    render (p, b, 512);
                    auto after = clean;
                    render (p, after, 512);
                    const double db = powerDb (after, from, to);
                    const auto where = std::string (bad.name) + ", style " + std::to_string (style);
                    if (! allFinite (b) || ! allFinite (after))
                        out.push_back (where + ": output not finite");
                    else if (bad.recovers && std::abs (db - referenceDb) > 1.0)
                        out.push_back (where + ": " + std::to_string (db) + " dB against "
                                       + std::to_string (referenceDb));
                }
            });
    }
    for (auto& t : threads)
        t.join();
    for (const auto& list : failures)
        for (const auto& f : list)
            ADD_FAILURE() << f;
}

// A host that sets a parameter to a value that is not a number (or infinite) gets no crash and no
// hang; once the value is sane again the plug-in plays normally.
TEST (EngineRobustness, NonFiniteParameterValuesNeitherCrashNorHang)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto clean = music (48000);
    const char* const ids[] = { "style",   "drive", "punish",   "bias",    "lowcut", "thump", "tone",
                                "highcut", "steep", "autogain", "quality", "mix",    "output" };
    struct Case
    {
        std::unique_ptr<marrow::FxProcessor> plugin;
        juce::RangedAudioParameter* parameter;
        float bad;
        std::string failure;
    };
    std::vector<Case> cases;
    for (const char* id : ids)
        for (float bad : { nan, inf, -inf })
        {
            auto p = makePlugin();
            p->prepareToPlay (48000.0, 512);
            auto* parameter = &param (*p, id);
            cases.push_back ({ std::move (p), parameter, bad, {} });
        }

    std::vector<std::thread> threads;
    const size_t workers = 8;
    for (size_t w = 0; w < workers; ++w)
        threads.emplace_back (
            [&, w]
            {
                for (size_t k = w; k < cases.size(); k += workers)
                {
                    auto& c = cases[k];
                    auto audio = clean;
                    render (*c.plugin, audio, 512, 0, 12000);
                    const float good = c.parameter->getValue();
                    c.parameter->setValueNotifyingHost (c.bad);
                    render (*c.plugin, audio, 512, 12000, 24000);
                    c.parameter->setValueNotifyingHost (good);
                    render (*c.plugin, audio, 512, 24000, 48000);
                    const auto where = c.parameter->getParameterID().toStdString() + " = " + std::to_string (c.bad);
                    if (! allFinite (audio))
                        c.failure = where + ": output not finite";
                    else if (powerDb (audio, 36000, 48000) < -40.0)
                        c.failure = where + ": silent after the value is sane again";
                }
            });
    for (auto& t : threads)
        t.join();
    for (const auto& c : cases)
        if (! c.failure.empty())
            ADD_FAILURE() << c.failure;
}

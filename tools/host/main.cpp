// marrow-host: renders audio through a VST3 plug-in with JUCE's own VST3 hosting.
//
//   marrow-host <bundle.vst3> [options]
//     --in FILE.wav        render this file (otherwise a generated signal)
//     --signal KIND        demo (default), sine:HZ, pink, noise, impulse, silence
//     --level DB           level of the generated signal in dBFS RMS (default -18)
//     --seconds S          length of the generated signal (default 6)
//     --rate HZ            sample rate (default: the file's rate, else 48000)
//     --block N            host block size (default 512)
//     --program N|NAME     choose a host program (factory preset) first
//     --each-program       render once per host program (needs --out-dir)
//     --set NAME=TEXT      set a parameter from text, parsed by the plug-in, after the program (repeatable)
//     --out FILE.wav       write the result as 32-bit float WAV
//     --out-dir DIR        folder for --each-program renders
//     --keep-latency       keep the plug-in's latency in the output (default: removed)
//     --switch-every MS    select the next host program every MS milliseconds while rendering
//     --bench              measure the CPU real-time factor at 2x, 4x and 8x: each program steady
//                          for --seconds (default 1), then program switches every 50 ms
//                          (48 kHz and block 256 unless --rate / --block say otherwise)
//     --list               list parameters and programs, then exit

#include "tools/host/HostedPlugin.h"
#include "tools/signals/PinkNoise.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

namespace
{
// Audio buffers count samples in an int: a render (with its latency tail) or a benchmark run longer
// than this is refused with a message rather than overflowing that count.
constexpr juce::int64 maxSamples = std::numeric_limits<int>::max() - (1 << 16);

int fail (const juce::String& message)
{
    std::fprintf (stderr, "marrow-host: %s\n", message.toRawUTF8());
    return 1;
}

// A short programme-like test signal: a bass line, a chord with a slow swell and drum-like bursts.
void generate (juce::AudioBuffer<float>& out, const juce::String& kind, double rate, float levelDb)
{
    std::mt19937 rng (1234);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    const int n = out.getNumSamples();
    auto* l = out.getWritePointer (0);
    auto* r = out.getWritePointer (1);
    const double twoPi = juce::MathConstants<double>::twoPi;

    if (kind.startsWith ("sine:"))
    {
        const double f = kind.fromFirstOccurrenceOf (":", false, false).getDoubleValue();
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = (float) std::sin (twoPi * f * i / rate);
    }
    else if (kind == "noise")
    {
        for (int i = 0; i < n; ++i)
        {
            l[i] = gauss (rng);
            r[i] = gauss (rng);
        }
    }
    else if (kind == "pink")
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto s = marrow::signals::pinkNoise ((size_t) n, levelDb, rng);
            out.copyFrom (c, 0, s.data(), n);
        }
    }
    else if (kind == "impulse")
    {
        out.clear();
        l[0] = r[0] = 1.0f;
        return;
    }
    else if (kind == "silence")
    {
        out.clear();
        return;
    }
    else // demo
    {
        const double bass[] = { 55.0, 55.0, 73.42, 65.41 };
        const double chord[] = { 220.0, 277.18, 329.63, 440.0 };
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            const double beat = std::fmod (t, 0.5);
            const double bar = bass[(int) (t / 2.0) % 4];
            double x = 0.5 * std::sin (twoPi * bar * t) * std::exp (-beat * 3.0);
            double pad = 0.0;
            for (double f : chord)
                pad += std::sin (twoPi * f * t + f);
            x += 0.12 * pad * (0.6 + 0.4 * std::sin (twoPi * 0.25 * t));
            const double kick =
                std::sin (twoPi * (50.0 + 120.0 * std::exp (-beat * 30.0)) * beat) * std::exp (-beat * 12.0);
            const double hat = std::fmod (t + 0.25, 0.5) < 0.03 ? 0.15 * gauss (rng) : 0.0;
            l[i] = (float) (x + 0.8 * kick + hat);
            r[i] = (float) (x * 0.9 + 0.8 * kick - hat);
        }
    }

    double sum = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            sum += (double) out.getSample (c, i) * out.getSample (c, i);
    const double rms = std::sqrt (sum / std::max (1, 2 * n));
    if (rms > 0.0)
        out.applyGain ((float) (juce::Decibels::decibelsToGain ((double) levelDb) / rms));
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    auto options = juce::AudioFormatWriterOptions()
                       .withSampleRate (rate)
                       .withNumChannels (audio.getNumChannels())
                       .withBitsPerSample (32)
                       .withSampleFormat (juce::AudioFormatWriterOptions::SampleFormat::floatingPoint);
    auto writer = wav.createWriterFor (stream, options);
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// Processes `audio` in host blocks; with switchEveryMs > 0 the next host program is selected between
// blocks at the first block boundary after every switchEveryMs milliseconds of audio. Returns the CPU
// time spent inside processBlock.
double processSwitching (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>& audio, int block, double rate,
                         double switchEveryMs)
{
    if (switchEveryMs <= 0.0)
        return marrow::host::process (plugin, audio, block);
    const double interval = switchEveryMs * 0.001 * rate;
    const int programs = std::max (1, plugin.getNumPrograms());
    double cpu = 0.0, nextSwitch = interval;
    for (int start = 0; start < audio.getNumSamples(); start += block)
    {
        if (start >= nextSwitch)
        {
            plugin.setCurrentProgram ((plugin.getCurrentProgram() + 1) % programs);
            nextSwitch += interval;
        }
        const int len = std::min (block, audio.getNumSamples() - start);
        juce::AudioBuffer<float> part (audio.getArrayOfWritePointers(), audio.getNumChannels(), start, len);
        cpu += marrow::host::process (plugin, part, block);
    }
    return cpu;
}

// The real-time factor of the plug-in on one core at each quality: every program steady in turn
// (reset before each), then all programs in a row with a switch every 50 ms.
int bench (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& source, double rate, int block,
           const juce::String& signalName)
{
    auto* quality = marrow::host::findParameter (plugin, "Quality");
    if (quality == nullptr)
        return fail ("the plug-in has no Quality parameter");
    const int programs = std::max (1, plugin.getNumPrograms());
    std::printf ("CPU real-time factor, one core: %.0f Hz stereo, block %d, %s signal;\n"
                 "steady: each of the %d programs for %.2f s; switching: a program switch every 50 ms\n",
                 rate, block, signalName.toRawUTF8(), programs, source.getNumSamples() / rate);
    std::printf ("  quality   steady   switching\n");
    for (const char* q : { "2x", "4x", "8x" })
    {
        marrow::host::setParameterText (*quality, q);
        double steadyCpu = 0.0, audioSeconds = 0.0;
        for (int i = 0; i < programs; ++i)
        {
            plugin.setCurrentProgram (i);
            marrow::host::settle (plugin, block);
            plugin.reset();
            auto audio = source;
            steadyCpu += marrow::host::process (plugin, audio, block);
            audioSeconds += audio.getNumSamples() / rate;
        }

        plugin.setCurrentProgram (0);
        marrow::host::settle (plugin, block);
        plugin.reset();
        juce::AudioBuffer<float> run (2, source.getNumSamples() * programs);
        for (int i = 0; i < programs; ++i)
            for (int c = 0; c < 2; ++c)
                run.copyFrom (c, i * source.getNumSamples(), source, c, 0, source.getNumSamples());
        const double switchingCpu = processSwitching (plugin, run, block, rate, 50.0);

        std::printf ("  %-7s %6.1fx   %6.1fx\n", q, steadyCpu > 0.0 ? audioSeconds / steadyCpu : 0.0,
                     switchingCpu > 0.0 ? audioSeconds / switchingCpu : 0.0);
        std::fflush (stdout);
    }
    return 0;
}

juce::String slug (const juce::String& name)
{
    return name.toLowerCase()
        .retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -")
        .trim()
        .replaceCharacter (' ', '-');
}

// What the command line asks for.
struct Options
{
    juce::File bundle;
    juce::String input, signal = "demo", program, outFile, outDir;
    juce::StringArray settings;
    double rate = 0.0, seconds = -1.0, switchEveryMs = 0.0;
    float level = -18.0f;
    int block = 0;
    bool eachProgram = false, keepLatency = false, list = false, benchMode = false;
};

// Reads the options after the bundle, fills in the defaults that depend on the mode and checks what
// can be checked without the plug-in. Answers an error message, or empty text.
juce::String readOptions (const juce::StringArray& args, Options& o)
{
    o.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[0]);
    for (int i = 1; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };
        if (a == "--in")
            o.input = next();
        else if (a == "--signal")
            o.signal = next();
        else if (a == "--level")
            o.level = next().getFloatValue();
        else if (a == "--seconds")
            o.seconds = next().getDoubleValue();
        else if (a == "--rate")
            o.rate = next().getDoubleValue();
        else if (a == "--block")
            o.block = next().getIntValue();
        else if (a == "--program")
            o.program = next();
        else if (a == "--each-program")
            o.eachProgram = true;
        else if (a == "--set")
            o.settings.add (next());
        else if (a == "--out")
            o.outFile = next();
        else if (a == "--out-dir")
            o.outDir = next();
        else if (a == "--keep-latency")
            o.keepLatency = true;
        else if (a == "--switch-every")
            o.switchEveryMs = next().getDoubleValue();
        else if (a == "--bench")
            o.benchMode = true;
        else if (a == "--list")
            o.list = true;
        else
            return "unknown option " + a;
    }
    if (o.block == 0)
        o.block = o.benchMode ? 256 : 512;
    if (o.seconds < 0.0)
        o.seconds = o.benchMode ? 1.0 : 6.0;
    if (o.benchMode && o.rate <= 0.0 && o.input.isEmpty())
        o.rate = 48000.0;
    if (o.switchEveryMs < 0.0 || ! std::isfinite (o.switchEveryMs))
        return "--switch-every needs a positive number of milliseconds";
    if (o.block < 1 || o.block > 1 << 16)
        return "block size must be 1 .. 65536";
    if (o.eachProgram && o.outDir.isEmpty())
        return "--each-program needs --out-dir";
    return {};
}

// The source to render, a file or a generated signal, sized before anything is allocated or
// generated: a file's rate is the render rate unless --rate says otherwise.
struct Source
{
    juce::AudioFormatManager formats;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 length = 0;
};

juce::String measureSource (Options& o, Source& source)
{
    if (o.input.isNotEmpty())
    {
        source.formats.registerBasicFormats();
        source.reader.reset (
            source.formats.createReaderFor (juce::File::getCurrentWorkingDirectory().getChildFile (o.input)));
        if (source.reader == nullptr)
            return "cannot read " + o.input;
        if (o.rate <= 0.0)
            o.rate = source.reader->sampleRate;
        if (source.reader->lengthInSamples > maxSamples)
            return o.input + " is too long: at most " + juce::String (maxSamples) + " samples";
        source.length = source.reader->lengthInSamples;
    }
    else
    {
        if (o.rate <= 0.0)
            o.rate = 48000.0;
        if (! (o.seconds * o.rate <= (double) maxSamples))
            return "--seconds x --rate is too long: at most " + juce::String (maxSamples) + " samples";
        source.length = std::llround (o.seconds * o.rate);
    }
    return {};
}

// The source's audio as stereo (a mono file on both channels).
juce::AudioBuffer<float> readSource (const Source& source, const Options& o)
{
    juce::AudioBuffer<float> audio (2, (int) source.length);
    if (source.reader != nullptr)
        source.reader->read (&audio, 0, (int) source.length, 0, true, source.reader->numChannels > 1);
    else
        generate (audio, o.signal, o.rate, o.level);
    return audio;
}

void listPlugin (const marrow::host::Loaded& loaded)
{
    auto& plugin = *loaded.plugin;
    std::printf ("%s by %s, version %s, latency %d samples\n", loaded.description.name.toRawUTF8(),
                 loaded.description.manufacturerName.toRawUTF8(), loaded.description.version.toRawUTF8(),
                 plugin.getLatencySamples());
    for (auto* p : plugin.getParameters())
        std::printf ("  parameter %-10s = %s %s\n", p->getName (64).toRawUTF8(), p->getCurrentValueAsText().toRawUTF8(),
                     p->getLabel().toRawUTF8());
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        std::printf ("  program %2d  %s\n", i, plugin.getProgramName (i).toRawUTF8());
}

juce::AudioProcessorParameter* settingParameter (juce::AudioProcessor& plugin, const juce::String& setting)
{
    return marrow::host::findParameter (plugin, setting.upToFirstOccurrenceOf ("=", false, false).trim());
}

// Every --set names a parameter of the plug-in.
bool settingsNameParameters (juce::AudioProcessor& plugin, const juce::StringArray& settings, juce::String& unknown)
{
    for (const auto& s : settings)
        if (! s.contains ("=") || settingParameter (plugin, s) == nullptr)
        {
            unknown = s;
            return false;
        }
    return true;
}

// Applies the --set values on top of the current program (a program sets every sound parameter). A
// text the plug-in cannot read is an error, not a silent default: a word ("Tubb") must come back as
// the parameter's text, a number must parse to a finite value.
bool applySettings (juce::AudioProcessor& plugin, const juce::StringArray& settings)
{
    for (const auto& s : settings)
    {
        auto& p = *settingParameter (plugin, s);
        const auto text = s.fromFirstOccurrenceOf ("=", false, false).trim();
        if (! marrow::host::setParameterText (p, text))
            return false;
        const bool isNumber = text.containsAnyOf ("0123456789");
        if (! isNumber && ! p.getCurrentValueAsText().equalsIgnoreCase (text))
            return false;
    }
    return true;
}

// The file a render is written to: --out, or for --each-program a numbered file named after the
// program in --out-dir; empty text when nothing is to be written.
juce::String renderTarget (juce::AudioProcessor& plugin, const Options& o, const juce::String& program)
{
    if (! o.eachProgram)
        return o.outFile;
    const int index = program.getIntValue();
    return juce::File::getCurrentWorkingDirectory()
        .getChildFile (o.outDir)
        .getChildFile (juce::String (index).paddedLeft ('0', 2) + "-" + slug (plugin.getProgramName (index)) + ".wav")
        .getFullPathName();
}

// Renders the source once per chosen program (each from a reset, with the settings applied on top),
// writes the results without the plug-in's latency unless asked to keep it, and prints one summary
// line with the CPU real-time factor.
int renderPrograms (const marrow::host::Loaded& loaded, const juce::AudioBuffer<float>& source, const Options& o)
{
    auto& plugin = *loaded.plugin;
    juce::StringArray programs;
    if (o.eachProgram)
        for (int i = 0; i < plugin.getNumPrograms(); ++i)
            programs.add (juce::String (i));
    else
        programs.add (o.program);

    const int latency = plugin.getLatencySamples();
    const int tail = o.keepLatency ? 0 : latency;
    double cpu = 0.0, audioSeconds = 0.0;
    juce::StringArray written;

    for (const auto& prog : programs)
    {
        if (prog.isNotEmpty() && ! marrow::host::selectProgram (plugin, prog))
            return fail ("no program " + prog);
        marrow::host::settle (plugin, o.block);
        if (! applySettings (plugin, o.settings))
            return fail ("a --set value the plug-in does not accept");
        marrow::host::settle (plugin, o.block);
        plugin.reset();

        juce::AudioBuffer<float> audio (2, source.getNumSamples() + tail);
        audio.clear();
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, 0, source, c, 0, source.getNumSamples());
        cpu += processSwitching (plugin, audio, o.block, o.rate, o.switchEveryMs);
        audioSeconds += audio.getNumSamples() / o.rate;

        juce::AudioBuffer<float> result (2, source.getNumSamples());
        for (int c = 0; c < 2; ++c)
            result.copyFrom (c, 0, audio, c, tail, source.getNumSamples());

        const auto target = renderTarget (plugin, o, prog);
        if (target.isNotEmpty())
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (target);
            if (! writeWav (file, result, o.rate))
                return fail ("cannot write " + file.getFullPathName());
            written.add (file.getFullPathName());
        }
    }

    const juce::String files = written.isEmpty() ? juce::String ("no file written")
                               : written.size() == 1
                                   ? "wrote " + written[0]
                                   : "wrote " + juce::String (written.size()) + " files to "
                                         + juce::File (written[0]).getParentDirectory().getFullPathName();
    std::printf ("%s; %s; %.0f Hz, block %d; latency %d samples; CPU %.1fx real time\n", files.toRawUTF8(),
                 loaded.description.name.toRawUTF8(), o.rate, o.block, latency, cpu > 0.0 ? audioSeconds / cpu : 0.0);
    return 0;
}

} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));
    if (args.isEmpty() || args[0] == "--help" || args[0] == "-h")
    {
        std::puts ("usage: marrow-host <bundle.vst3> [--in FILE.wav | --signal KIND] [--level DB] [--seconds S]\n"
                   "                   [--rate HZ] [--block N] [--program N|NAME] [--each-program]\n"
                   "                   [--set NAME=TEXT]... [--out FILE.wav] [--out-dir DIR] [--keep-latency]\n"
                   "                   [--switch-every MS] [--bench] [--list]");
        return args.isEmpty() ? 1 : 0;
    }

    Options options;
    if (const auto error = readOptions (args, options); error.isNotEmpty())
        return fail (error);

    Source source;
    if (const auto error = measureSource (options, source); error.isNotEmpty())
        return fail (error);

    auto loaded = marrow::host::loadPrepared (options.bundle, options.rate, options.block);
    if (loaded.plugin == nullptr)
        return fail (loaded.error);
    auto& plugin = *loaded.plugin;

    // A benchmark renders the source once per program.
    const int programs = std::max (1, plugin.getNumPrograms());
    if (options.benchMode && source.length * programs > maxSamples)
        return fail ("--seconds x --rate is too long for a benchmark run of " + juce::String (programs)
                     + " programs: at most " + juce::String (maxSamples / programs) + " samples");

    const auto audio = readSource (source, options);

    if (options.list)
    {
        listPlugin (loaded);
        return 0;
    }

    juce::String unknown;
    if (! settingsNameParameters (plugin, options.settings, unknown))
        return fail ("no parameter for " + unknown);
    if (! applySettings (plugin, options.settings))
        return fail ("a --set value the plug-in does not accept");

    const int result = options.benchMode ? bench (plugin, audio, options.rate, options.block,
                                                  options.input.isNotEmpty() ? options.input : options.signal)
                                         : renderPrograms (loaded, audio, options);
    plugin.releaseResources();
    return result;
}

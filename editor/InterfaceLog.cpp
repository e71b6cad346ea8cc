#include "editor/InterfaceLog.h"

#include <cstdlib>
#include <ctime>

namespace marrow::uilog
{
namespace
{
juce::String twoDigits (int value) { return juce::String (value).paddedLeft ('0', 2); }

// Every line feed becomes CR LF; a CR already before a line feed is kept as the pair's first half.
juce::String withCrLf (const juce::String& text)
{
    juce::String out;
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    juce::juce_wchar previous = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (c == '\n' && previous != '\r')
            out << '\r';
        out << juce::String::charToString (c);
        previous = c;
    }
    return out;
}
} // namespace

juce::File logFile (const juce::String& pluginName)
{
    const juce::String state (std::getenv ("XDG_STATE_HOME") != nullptr ? std::getenv ("XDG_STATE_HOME") : "");
    const auto base = juce::File::isAbsolutePath (state)
                          ? juce::File (state)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                .getChildFile (".local")
                                .getChildFile ("state");
    return base.getChildFile (pluginName).getChildFile ("ui.log");
}

juce::String timeStamp (juce::Time time)
{
    const auto millis = time.toMilliseconds();
    auto seconds = (std::time_t) (millis / 1000);
    int ms = (int) (millis % 1000);
    if (ms < 0)
    {
        ms += 1000;
        --seconds;
    }

    std::tm local {};
    localtime_r (&seconds, &local);

    juce::String text;
    text << juce::String (local.tm_year + 1900).paddedLeft ('0', 4) << '-' << twoDigits (local.tm_mon + 1) << '-'
         << twoDigits (local.tm_mday) << 'T' << twoDigits (local.tm_hour) << ':' << twoDigits (local.tm_min) << ':'
         << twoDigits (local.tm_sec) << '.' << juce::String (ms).paddedLeft ('0', 3);

    const long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes == 0)
        return text + "Z";
    const long magnitude = std::labs (offsetMinutes);
    text << (offsetMinutes < 0 ? '-' : '+') << twoDigits ((int) (magnitude / 60)) << ':'
         << twoDigits ((int) (magnitude % 60));
    return text;
}

void append (const juce::File& file, const juce::String& message)
{
    file.getParentDirectory().createDirectory();

    const auto line = withCrLf (timeStamp (juce::Time::getCurrentTime()) + " " + message + "\n");
    const auto bytes = line.toUTF8();
    const auto size = bytes.sizeInBytes() - 1;

    if (file.getSize() > 0 && file.getSize() + (juce::int64) size > maxLogBytes)
        file.moveFileTo (file.getSiblingFile (file.getFileName() + ".1"));

    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.write (bytes.getAddress(), size);
}

} // namespace marrow::uilog

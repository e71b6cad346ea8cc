#include "editor/InterfaceLog.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace marrow::uilog
{
namespace
{
juce::String twoDigits (int value) { return juce::String (value).paddedLeft ('0', 2); }

// The message's UTF-8, cut to maxMessageBytes at the start of a character and then marked as cut.
std::string cappedUtf8 (const juce::String& message)
{
    std::string text (message.toRawUTF8());
    if (text.size() <= (size_t) maxMessageBytes)
        return text;
    auto end = (size_t) maxMessageBytes;
    while (end > 0 && (static_cast<unsigned char> (text[end]) & 0xc0) == 0x80)
        --end; // a continuation byte: the character began before it
    return text.substr (0, end) + " [cut: " + std::to_string (text.size()) + " bytes in all]";
}

// The line as the file holds it: every line feed becomes CR LF, and a CR already before a line feed
// is kept as the pair's first half. One pass over the bytes (CR and LF never occur inside a longer
// UTF-8 character).
std::string withCrLf (const std::string& text)
{
    std::string out;
    out.reserve (text.size() + text.size() / 16 + 2);
    char previous = 0;
    for (const char c : text)
    {
        if (c == '\n' && previous != '\r')
            out += '\r';
        out += c;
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

    const auto line = withCrLf (std::string (timeStamp (juce::Time::getCurrentTime()).toRawUTF8()) + " "
                                + cappedUtf8 (message) + "\n");

    if (file.getSize() > 0 && file.getSize() + (juce::int64) line.size() > maxLogBytes)
        file.moveFileTo (file.getSiblingFile (file.getFileName() + ".1"));

    juce::FileOutputStream out (file, 16384);
    if (out.openedOk())
        out.write (line.data(), line.size());
}

} // namespace marrow::uilog

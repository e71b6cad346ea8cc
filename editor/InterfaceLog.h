#pragma once

#include <juce_core/juce_core.h>

// The interface log: the page has no console a user could see inside a host, so it writes its
// diagnostics (the start-up line, rendering failures, script errors) through the native function
// "marrowLog" into a plain text file. Each line is a local time stamp, a space and the message, with
// CR LF line ends, appended by opening, writing and closing the file for every line.
namespace marrow::uilog
{

// The file that holds the log of the plug-in of that name. Linux keeps logs in the XDG state folder:
// $XDG_STATE_HOME/<name>/ui.log, or ~/.local/state/<name>/ui.log when XDG_STATE_HOME is unset, empty
// or not an absolute path (as the XDG base directory rules say).
juce::File logFile (const juce::String& pluginName);

// Past this size the file is moved to ui.log.1 (replacing an older one) and a new file begins, so a
// page that keeps failing cannot fill the disk.
constexpr juce::int64 maxLogBytes = 1 << 20;

// A message longer than this many bytes of UTF-8 is cut (at a character) and marked as cut.
constexpr int maxMessageBytes = 16 * 1024;

// Appends one message as a line: creates the folder when missing, rotates past maxLogBytes, cuts the
// message past maxMessageBytes, turns every line feed into CR LF (a CR LF already in the message
// stays). A line that cannot be written is dropped silently: logging must never disturb the page.
void append (const juce::File& file, const juce::String& message);

// The line's time stamp: local time as 2026-03-07T14:05:09.042+01:00, or with "Z" at a zero offset.
// Built from integers, so the process locale cannot change the decimal separator.
juce::String timeStamp (juce::Time time);

} // namespace marrow::uilog

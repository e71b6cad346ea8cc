#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marrow::host
{

// Hands the host to a test that drives the editor as a user would (pointer, keys, screenshots) and
// asks the host what it sees, one command per line on stdin, one answer line per command on stdout:
//   open            opens the editor (the embedded page); answers its X window and screen rectangle
//   geometry        the open editor's X window and screen rectangle
//   processes       the editor's web-view processes (pid:name ...), remembered for "close"
//   close           closes the editor and waits for its web-view processes to end; answers whether
//                   they did, the host's resident bytes and the audio blocks processed so far
//   resize W H      resizes the editor as a host does (through the plug-in's size check)
//   param NAME      the parameter's normalised value and its text
//   counts NAME     gesture begins, ends, value changes (and whether one came outside a gesture)
//   set V NAME      sets the normalised value as host automation does
//   reset           forgets the counts
//   rss             the host's resident bytes
//   quit
// Audio runs on its own thread at the real block cadence the whole time.
int drive (juce::AudioProcessor& plugin);

} // namespace marrow::host

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace marrow::host
{

// Hands the host to a test that drives the editor as a user would (pointer, keys, screenshots) and
// asks the host what it sees, one command per line on stdin, one answer line per command on stdout:
//   open [served]   opens the editor with the embedded page, or with the page the host serves (with
//                   its probe, see PageServer); answers its X window and screen rectangle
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
//   element Q       asks the served page's probe about an element (a JSON question, see probe.js);
//                   answers the probe's JSON with the rectangle in screen pixels
//   hide, show      unmaps or maps the host's top-level window, as Ardour hides a plug-in window
//   program [N]     the host's current program (index and name); with N, chooses it as the host's
//                   program menu does
//   quit
// Audio runs on its own thread at the real block cadence the whole time. The server (or none) serves
// the page for "open served".
class PageServer;
int drive (juce::AudioProcessor& plugin, PageServer* server);

} // namespace marrow::host

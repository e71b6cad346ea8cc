#pragma once

#include <juce_core/juce_core.h>

namespace marrow::host
{

// What the host is given: the bundle, the folder of check pages, and the page files it serves beside
// them under /juce/index.js and /marrow/marrow.js.
struct PageFiles
{
    juce::File bundle, page, juceJs, marrowJs;
};

// The editor under hostile input, in the real web view: the page tests/webview/page/hostile-check.js
// calls the native functions as a broken or hostile development page could; the host checks what that
// did (window limits, a state that reads back, balanced gestures, no helper file left in the
// temporary folder), and opens the editor with development addresses it must refuse. Prints
// PASS or FAIL lines; answers the exit status.
int runHostile (const PageFiles& files);

// Fills the user preset folder with `count` presets and times the preset calls from the page
// (tests/webview/page/preset-bench.js) through the real web view. Prints the figures.
int benchPresets (const PageFiles& files, int count);

} // namespace marrow::host

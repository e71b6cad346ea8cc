// Development back end: stands in for the plug-in when the page runs in a plain browser.

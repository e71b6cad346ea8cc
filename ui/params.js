// Parameter ranges for running the page in a plain browser, where the development back end
// stands in for the plug-in. They mirror the plug-in's parameter layout (a plug-in test compares the
// two, so the literal is kept JSON); inside the plug-in the relays carry the real ranges and only the
// optional "log" flags here are read.
var MARROW_PARAMS = {
  "sliders": [
    { "id": "drive",   "start": 0,    "end": 10,    "skew": 1, "label": "",   "name": "Drive",    "default": 3 },
    { "id": "punish",  "start": 0,    "end": 10,    "skew": 1, "label": "",   "name": "Punish",   "default": 0 },
    { "id": "bias",    "start": -1,   "end": 1,     "skew": 1, "label": "",   "name": "Bias",     "default": 0 },
    { "id": "lowcut",  "start": 20,   "end": 1000,  "skew": 1, "label": "Hz", "name": "Low Cut",  "default": 20 },
    { "id": "tone",    "start": -12,  "end": 12,    "skew": 1, "label": "",   "name": "Tone",     "default": 0 },
    { "id": "highcut", "start": 1000, "end": 20000, "skew": 1, "label": "Hz", "name": "High Cut", "default": 20000 },
    { "id": "mix",     "start": 0,    "end": 1,     "skew": 1, "label": "%",  "name": "Mix",      "default": 1 },
    { "id": "output",  "start": -24,  "end": 24,    "skew": 1, "label": "dB", "name": "Output",   "default": 0 }
  ],
  "toggles": [
    { "id": "thump",    "name": "Thump",     "default": false },
    { "id": "steep",    "name": "Steep",     "default": false },
    { "id": "autogain", "name": "Auto Gain", "default": true },
    { "id": "bypass",   "name": "Bypass",    "default": false }
  ],
  "combos": [
    { "id": "style",   "name": "Style",   "choices": ["Tape", "Tube", "Transformer", "Triode", "Pentode"], "default": 0 },
    { "id": "quality", "name": "Quality", "choices": ["2x", "4x", "8x"], "default": 1 }
  ]
};

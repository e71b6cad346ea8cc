// Times the preset calls from the page in the real web view, through JUCE's own front-end library:
// each call from the page's call to the page's receipt of the answer (the whole preset list).
// marrow-editor-host --bench-presets fills the preset folder first and prints the line this page logs.
import { getNativeFunction } from "./juce/index.js";

const call = (name, ...args) => getNativeFunction(name)(...args);
const rounds = Number(new URLSearchParams(location.search).get("rounds") || 10);

async function timed(f) {
  const times = [];
  for (let i = 0; i < rounds; ++i) {
    const start = performance.now();
    await f(i);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return `${times[times.length >> 1].toFixed(1)}/${times[times.length - 1].toFixed(1)}`;
}

async function main() {
  const count = (await call("presets")).user.length;
  const name = (i) => "Preset " + String((i * 997) % count).padStart(5, "0");
  const list = await timed(() => call("presets"));
  const load = await timed((i) => call("loadPreset", "user", name(i)));
  const save = await timed((i) => call("savePreset", "Saved " + i));
  const remove = await timed((i) => call("deletePreset", "Saved " + i));
  await call("marrowLog", `bench presets user=${count} median/max ms: list=${list} load=${load} save=${save}`
    + ` delete=${remove}`);
}

main().catch((e) => call("marrowLog", "bench presets fail: " + e.message));

// Calls the editor's native functions from a page in the real web view as a broken or hostile
// development page could, through the page runtime (marrow.js) the product page uses, and writes what
// it finds to the interface log. marrow-editor-host --hostile reads the log and checks from the host's
// side what each step did (the window, the saved state, the gestures): a step that needs the host's
// check logs "... sent" and the host checks it while the page goes on. Every line starts "hostile".
import { native } from "./marrow/marrow.js";
import { getSliderState } from "./juce/index.js";

const log = (text) => native.marrowLog("hostile " + text);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The call's answer as { value }, or null when none came within the time.
const within = (promise, ms) => Promise.race([promise.then((value) => ({ value })), sleep(ms).then(() => null)]);
async function until(predicate, timeoutMs, what) {
  const end = performance.now() + timeoutMs;
  while (!predicate()) {
    if (performance.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(10);
  }
}

// Sizes no page of ours reports: stage ratios far from the page's and widths that are not numbers.
// The host checks that the window is still 1080 wide at the page's ratio.
async function sizes() {
  await native.setWindowWidth(1080);
  for (const [w, h] of [[1, 300], [1, 30], [100, 1], [1e6, 1], [1528, 0.5], [-1528, -1101]])
    await native.setStageSize(w, h);
  for (const w of [NaN, null, "wide", { w: 1 }]) await native.setWindowWidth(w);
  await log("sizes sent");
}

// An interface state larger than a restore takes is refused when set, so the state stays one the
// plug-in reads back: the host saves it, moves drive and restores it.
async function uiState() {
  const small = JSON.stringify({ drawer: false, size: 100, ab: { side: "A", A: null, B: null } });
  await native.setUiState(small);
  await native.setUiState("x".repeat(1100 * 1024));
  const kept = await native.getUiState();
  await native.applyValues({ drive: 7.5 });
  await log(`ui ${kept === small ? "ok" : "fail"} kept=${kept.length}`);
  await log("ui sent");
}

// Preset names that are not text save nothing.
async function names() {
  const saved = [];
  for (const name of [{ name: "x" }, [1, 2], 42, true, null]) saved.push((await native.savePreset(name)).saved);
  const listed = (await native.presets()).user.map((e) => e.name);
  const ok = saved.every((s) => s === "") && listed.length === 0;
  await log(`names ${ok ? "ok" : "fail"} saved=${JSON.stringify(saved)} listed=${JSON.stringify(listed)}`);
}

// Text that the page's JSON cannot carry to the plug-in: U+0000 and unpaired surrogates, in every
// function that takes text. Each call must be answered.
async function unsendableText() {
  const text = "nul\u0000 high\ud800 low\udc00 swapped\udc00\ud800 pair\ud83c\udf9b end";
  const calls = [
    ["marrowLog", "hostile echo " + text],
    ["setUiState", `{"ab":"${text}"}`],
    ["getUiState"],
    ["savePreset", text],
    ["loadPreset", "user", text],
    ["deletePreset", text],
    ["applyValues", { [text]: 1, drive: text }],
  ];
  const unanswered = [];
  for (const [name, ...args] of calls)
    if (!(await within(native[name](...args), 3000))) unanswered.push(name);
  await log(`text ${unanswered.length ? "fail" : "ok"} unanswered=${unanswered.join(",") || "none"}`);
}

// Two drag starts on one slider, left open, and a drag end with no start on another; the host then
// closes the editor and counts the gestures it saw.
async function gestures() {
  const drive = getSliderState("drive");
  const mix = getSliderState("mix");
  await until(() => drive.properties.end === 10 && mix.properties.end === 1, 5000, "the sliders' properties");
  drive.sliderDragStarted();
  drive.setNormalisedValue(0.4);
  drive.sliderDragStarted();
  drive.setNormalisedValue(0.45);
  mix.sliderDragEnded();
  await native.getUiState(); // answered after the events above have been handled
  await log("gestures sent");
}

async function main() {
  await log("page up");
  for (const step of [sizes, uiState, names, unsendableText, gestures]) {
    try {
      await step();
    } catch (e) {
      await log(`${step.name} fail: ${e.message}`);
    }
  }
  document.getElementById("status").textContent = "done";
}

main();

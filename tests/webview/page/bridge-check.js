// Drives the editor's bridge from inside the real web view, through JUCE's own front-end library, and
// writes what it finds to the interface log with "marrowLog"; the host reads the log and fails on
// anything missing. Modes (query "mode"): "check" runs every check; "cycle" only reports that the page
// came up and "levels" flows (used by the host's open/close cycles).
import { getNativeFunction, getSliderState, getToggleState, getComboBoxState } from "./juce/index.js";

const call = (name, ...args) => getNativeFunction(name)(...args);
const log = (text) => call("marrowLog", text);
const query = new URLSearchParams(location.search);
const mode = query.get("mode") || "check";
const failures = [];

const levels = [];
window.__JUCE__.backend.addEventListener("levels", (e) => levels.push({ t: performance.now(), e }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(predicate, timeoutMs, what) {
  const end = performance.now() + timeoutMs;
  while (!predicate()) {
    if (performance.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(10);
  }
}
function expect(ok, what) {
  if (!ok) failures.push(what);
  return ok;
}
// A native call answers after every event the page sent before it has been handled, so awaiting
// one is a barrier for the relays' events.
const barrier = () => call("getUiState");
const nextLevels = async () => {
  const n = levels.length;
  await until(() => levels.length > n, 2000, "a levels event");
  return levels[levels.length - 1].e;
};

// Records what a control state receives from the native side, in one order with native call answers.
let order = 0;
function watch(state, read) {
  const seen = [];
  state.valueChangedEvent.addListener(() => seen.push({ seq: order++, value: read() }));
  return seen;
}

async function checkLevels() {
  await until(() => levels.length > 0, 15000, "the first levels event");
  const first = levels[0];
  await until(() => performance.now() > first.t + 2000, 5000, "two seconds of levels");
  const within = levels.filter((l) => l.t <= first.t + 2000);
  const keysOk = within.every(({ e }) => typeof e.in === "number" && typeof e.out === "number"
    && typeof e.canUndo === "boolean" && typeof e.canRedo === "boolean" && Number.isInteger(e.preset));
  const peaks = within.some(({ e }) => e.in > 0) && within.some(({ e }) => e.out > 0);
  const keys = Object.keys(first.e).join(",");
  expect(within.length >= 20, "at least 20 levels events in 2 s");
  expect(keysOk && keys === "in,out,canUndo,canRedo,preset", "levels keys " + keys);
  expect(peaks, "levels carry the peaks of the audio");
  const ok = within.length >= 20 && keysOk && peaks;
  await log(`check levels ${ok ? "ok" : "fail"} count2s=${within.length} rate=${(within.length / 2).toFixed(1)}Hz`
    + ` firstAfterNavigation=${first.t.toFixed(0)}ms firstEpoch=${Math.round(performance.timeOrigin + first.t)}`
    + ` keys=${keys} in=${first.e.in} preset=${first.e.preset}`);
}

async function checkDefaults() {
  const d = await call("defaults");
  const keys = Object.keys(d);
  const ok = expect(keys.length === 14 && keys[13] === "bypass" && keys.every((k) => d[k] >= 0 && d[k] <= 1),
    "defaults: fourteen keys, bypass last");
  await log(`check defaults ${ok ? "ok" : "fail"} keys=${keys.length} last=${keys[keys.length - 1]} drive=${d.drive}`);
}

async function checkSliderGesture() {
  const drive = getSliderState("drive");
  await until(() => drive.properties.end === 10, 5000, "the drive slider's properties");
  await barrier();
  const before = drive.getScaledValue();
  const startUndo = (await nextLevels()).canUndo;
  const seen = watch(drive, () => drive.getScaledValue());

  drive.sliderDragStarted();
  drive.setNormalisedValue(0.5);
  const answer = barrier().then(() => ({ seq: order++ }));
  const { seq: answeredAt } = await answer;
  drive.setNormalisedValue(0.6);
  drive.setNormalisedValue(0.7);
  drive.sliderDragEnded();
  await barrier();

  // Echoes: one per value the page sent, before the answer to a call sent after the value.
  const echoValues = seen.map((s) => s.value);
  const synchronous = seen.length > 0 && seen[0].seq < answeredAt;
  await log(`echo slider count=${seen.length} values=${echoValues.join("/")} beforeNextAnswer=${synchronous}`
    + ` pageValueAfterDrag=${drive.getScaledValue()}`);

  const afterDrag = await nextLevels();
  expect(afterDrag.canUndo, "levels report canUndo after a drag");
  await call("undo");
  await barrier();
  const restored = await until(() => drive.getScaledValue() === before, 2000, "drive to come back").then(() => true, () => false);
  const afterUndo = await nextLevels();
  const ok = expect(afterDrag.canUndo && restored && afterUndo.canUndo === startUndo && afterUndo.canRedo,
    "one drag is one undo step");
  await log(`check gesture ${ok ? "ok" : "fail"} before=${before} afterDragCanUndo=${afterDrag.canUndo}`
    + ` restored=${drive.getScaledValue()} canUndoAfterUndo=${afterUndo.canUndo} canRedo=${afterUndo.canRedo}`);
}

async function checkToggle() {
  const thump = getToggleState("thump");
  await until(() => thump.properties.name === "Thump", 5000, "the thump toggle's properties");
  await barrier();
  const startUndo = (await nextLevels()).canUndo;
  const seen = watch(thump, () => thump.getValue());
  thump.setValue(true);
  const { seq: answeredAt } = await barrier().then(() => ({ seq: order++ }));
  const afterToggle = await nextLevels();
  await log(`echo toggle count=${seen.length} values=${seen.map((s) => s.value).join("/")}`
    + ` beforeNextAnswer=${seen.length > 0 && seen[0].seq < answeredAt}`);
  await call("undo");
  await barrier();
  const restored = await until(() => thump.getValue() === false, 2000, "thump off").then(() => true, () => false);
  const afterUndo = await nextLevels();
  const ok = expect(afterToggle.canUndo && restored && afterUndo.canUndo === startUndo, "a toggle change is one undo step");
  await log(`check toggle ${ok ? "ok" : "fail"} afterToggleCanUndo=${afterToggle.canUndo} restored=${restored}`
    + ` canUndoAfterUndo=${afterUndo.canUndo}`);
}

// What the attachments echo for values that are not exactly representable, out of range, repeated,
// on a logarithmic parameter and on a choice.
async function probeEchoes() {
  const drive = getSliderState("drive");
  const lowcut = getSliderState("lowcut");
  const style = getComboBoxState("style");
  await until(() => lowcut.properties.end === 1000 && style.properties.choices.length === 5, 5000, "properties");
  const probe = async (state, read, send, label) => {
    const seen = watch(state, read);
    send();
    const { seq: answeredAt } = await barrier().then(() => ({ seq: order++ }));
    await log(`echo ${label} count=${seen.length} values=${seen.map((s) => s.value).join("/")}`
      + ` beforeNextAnswer=${seen.length > 0 && seen[0].seq < answeredAt}`);
    return seen;
  };
  const emit = (id, value) => window.__JUCE__.backend.emitEvent(id, { eventType: "valueChanged", value });
  const readDrive = () => drive.getScaledValue();
  await probe(drive, readDrive, () => emit("__juce__sliderdrive", 1.23456789), "drive sent=1.23456789");
  await probe(drive, readDrive, () => emit("__juce__sliderdrive", 1.23456789), "drive repeated sent=1.23456789");
  await probe(drive, readDrive, () => emit("__juce__sliderdrive", 15), "drive outOfRange sent=15");
  await probe(drive, readDrive, () => emit("__juce__sliderdrive", -3), "drive outOfRange sent=-3");
  await probe(lowcut, () => lowcut.getScaledValue(), () => emit("__juce__sliderlowcut", 141.42136), "lowcut sent=141.42136");
  await probe(style, () => style.value, () => style.setChoiceIndex(2), "style sent=index2(0.5)");
  await probe(style, () => style.value, () => emit("__juce__comboBoxstyle", 0.3), "style sent=0.3");
  await probe(drive, readDrive, () => emit("__juce__sliderdrive", null), "drive sent=null");
}

async function checkPresets() {
  const list = await call("presets");
  const ok = expect(list.factory.length === 25 && Object.keys(list).join(",") === "factory,user,current,keep,version",
    "presets answers 25 factory presets");
  await log(`check presets ${ok ? "ok" : "fail"} factory=${list.factory.length} user=${list.user.length}`
    + ` current=${list.current.kind}/${list.current.name}`);
}

// Text beyond ASCII from the page to the plug-in and back: preset names through save, list, load and
// delete, the interface state through set and get twice over, and a log line the host reads.
const WIDE_NAMES = ["Wärme", "暖かい", "Café 🎛"];
async function checkText() {
  const problems = [];
  const names = (list) => (list.user || []).map((e) => e.name);
  for (const name of WIDE_NAMES) {
    const saved = await call("savePreset", name);
    if (saved.saved !== name) problems.push(`saved ${name} as ${saved.saved}`);
    if (!names(await call("presets")).includes(name)) problems.push(`${name} not listed`);
    const loaded = await call("loadPreset", "user", name);
    if (loaded.current.kind !== "user" || loaded.current.name !== name) problems.push(`loading ${name} made ${loaded.current.name} current`);
    if (names(await call("deletePreset", name)).includes(name)) problems.push(`${name} not deleted`);
  }
  const left = names(await call("presets"));
  if (left.length) problems.push(`left behind: ${left.join(", ")}`);

  const ui = JSON.stringify({ drawer: true, note: WIDE_NAMES.join(" | ") });
  await call("setUiState", ui);
  const first = await call("getUiState");
  await call("setUiState", first);
  const second = await call("getUiState");
  if (first !== ui || second !== ui) problems.push(`interface state came back as ${first} then ${second}`);

  const ok = expect(problems.length === 0, "text beyond ASCII: " + problems.join("; "));
  await log(`check text ${ok ? "ok" : "fail"} ${WIDE_NAMES.join(" | ")}`);
}

async function main() {
  if (mode === "cycle") {
    await until(() => levels.length > 0, 20000, "the first levels event");
    await log(`cycle loaded ${query.get("n")} firstAfterNavigation=${levels[0].t.toFixed(0)}ms`);
    return;
  }
  await log("check start");
  for (const step of [checkDefaults, checkLevels, checkSliderGesture, checkToggle, checkPresets, checkText, probeEchoes]) {
    try {
      await step();
    } catch (e) {
      failures.push(step.name + ": " + e.message);
    }
  }
  document.getElementById("status").textContent = failures.length ? "failed" : "passed";
  await log(failures.length ? "done fail: " + failures.join("; ") : "done ok");
}

main().catch((e) => log("done fail: " + e.message));

// Polling and the status dot's pulse over time, driven by the page's clock:
// the page must not gather listeners, nodes, objects or timers as refreshes
// and frames come and go.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { STATUS, openPanel, startBrowser } from "./harness.mjs";

let env;
before(async () => (env = await startBrowser()));
after(() => env.close());

const MINUTE = 60_000;
const POLLS_PER_HOUR = 900;
const FRAME_MS = 1000 / 15;

// Live objects of the page's script heap, counted by kind and constructor, plus
// the page's listener and node counts. The stub's own call records are dropped
// first, so only the page is measured.
async function census(panel, cdp) {
  const polls = await panel.page.evaluate(() => {
    const n = window.__stub.calls.length;
    window.__stub.calls = [];
    return n;
  });
  const chunks = [];
  const collect = ({ chunk }) => chunks.push(chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", collect);
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false }); // collects garbage first
  cdp.off("HeapProfiler.addHeapSnapshotChunk", collect);
  const { snapshot, nodes, strings } = JSON.parse(chunks.join(""));
  const fields = snapshot.meta.node_fields;
  const kinds = snapshot.meta.node_types[0];
  const [kindAt, nameAt] = [fields.indexOf("type"), fields.indexOf("name")];
  const objects = new Map();
  for (let i = 0; i < nodes.length; i += fields.length) {
    const kind = kinds[nodes[i + kindAt]];
    const key = ["object", "closure", "native"].includes(kind) ? `${kind} ${strings[nodes[i + nameAt]]}` : kind;
    objects.set(key, (objects.get(key) ?? 0) + 1);
  }
  const { metrics } = await cdp.send("Performance.getMetrics");
  const m = Object.fromEntries(metrics.map(({ name, value }) => [name, value]));
  return { polls, objects, listeners: m.JSEventListeners, nodes: m.Nodes };
}

// Anything kept per refresh or frame would add one of a kind each time; the
// engine's own compiled code and bookkeeping grow by a few dozen.
function grownKinds(start, end, limit) {
  return [...end.objects]
    .map(([key, n]) => [key, n - (start.objects.get(key) ?? 0)])
    .filter(([, added]) => added > limit);
}

async function openMeasured(replies) {
  const panel = await openPanel(env, { replies });
  const cdp = await panel.page.context().newCDPSession(panel.page);
  await cdp.send("Performance.enable");
  return { panel, cdp };
}

const pendingTimeouts = (panel) => panel.page.evaluate(() => window.__stub.timeouts.size);

// The page hears of a new animation when the engine starts it, in a frame of
// the engine's own (real) time: wait for the pulse to have taken it over
// (paused it), then let the pulse run two frames of the page's clock.
async function settlePulse(panel) {
  await panel.page.waitForFunction(
    () => document.hidden || document.querySelector("#stato .dot").getAnimations().every((a) => a.playState === "paused"),
    null,
    { polling: 20 },
  );
  await panel.tick(2 * FRAME_MS);
}

test("an hour of polling leaves listeners, nodes and objects flat", async () => {
  const { panel, cdp } = await openMeasured({ stato: { ok: STATUS("Connesso", "10.8.0.2") } });
  // The dot held still: the clock would otherwise run the pulse's frames one by
  // one through every connected quarter. The pulse has a test of its own below.
  await panel.page.emulateMedia({ reducedMotion: "reduce" });

  // Replies change every quarter of an hour, so the success and the failure
  // paths both run hundreds of times.
  const quarters = [
    { ok: STATUS("Connesso", "10.8.0.2") },
    { err: "servizio non raggiungibile: Connection refused (os error 111)" },
    { ok: STATUS("Connessione") },
    { ok: null },
  ];
  for (const reply of quarters) {
    // warm-up: every path has run (and been compiled) before the first census
    await panel.reply("stato", reply);
    await panel.tick(2.5 * MINUTE);
  }
  assert.equal(await pendingTimeouts(panel), 0, "no pulse while the dot is still");
  const start = await census(panel, cdp);
  for (const reply of quarters) {
    await panel.reply("stato", reply);
    await panel.tick(15 * MINUTE);
  }
  const end = await census(panel, cdp);

  assert.equal(start.polls + end.polls, 1 + 150 + POLLS_PER_HOUR, "one refresh at load and one every 4000 ms");
  assert.equal((await panel.read()).badge, "servizio non attivo");
  assert.equal(end.listeners, start.listeners);
  // a node or two may wait for the next collection of the DOM; a leak leaves hundreds
  assert.ok(end.nodes - start.nodes < 5, `nodes ${start.nodes} → ${end.nodes}`);
  assert.deepEqual(grownKinds(start, end, POLLS_PER_HOUR / 3), []);
  assert.deepEqual(await panel.faults(), []);
  await panel.close();
});

test("the pulse runs on one timeout whatever resumes it, keeps nothing per frame, and stops with the dot", async () => {
  const { panel, cdp } = await openMeasured({ stato: { ok: STATUS("Connesso", "10.8.0.2") } });
  const hidden = (yes) =>
    panel.page.evaluate((yes) => {
      if (yes) Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      else delete document.hidden;
      document.dispatchEvent(new Event("visibilitychange"));
    }, yes);
  // Each way a pulse is started or resumed, while one runs and while none does;
  // a second chain of frames would leave a second timeout pending.
  const steps = [
    // [what happens, pending timeouts once the next refresh has shown]
    ["Connesso", () => panel.reply("stato", { ok: STATUS("Connesso", "10.8.0.2") }), 1],
    ["Connessione", () => panel.reply("stato", { ok: STATUS("Connessione") }), 1],
    ["shown while pulsing", () => hidden(false), 1],
    ["hidden", () => hidden(true), 0],
    ["Connesso while hidden", () => panel.reply("stato", { ok: STATUS("Connesso", "10.8.0.2") }), 0],
    ["shown", () => hidden(false), 1],
    ["Disconnesso", () => panel.reply("stato", { ok: STATUS("Disconnesso") }), 0],
    ["shown while still", () => hidden(false), 0],
    ["Connessione again", () => panel.reply("stato", { ok: STATUS("Connessione") }), 1],
    ["reduced motion", () => panel.page.emulateMedia({ reducedMotion: "reduce" }), 0],
    ["motion again", () => panel.page.emulateMedia({ reducedMotion: "no-preference" }), 1],
  ];
  for (const [step, act, pending] of steps) {
    await act();
    await panel.tick();
    await settlePulse(panel);
    assert.equal(await pendingTimeouts(panel), pending, step);
  }

  // Forty seconds of frames, every step above already run once.
  const frames = (40 * 1000) / FRAME_MS;
  await panel.reply("stato", { ok: STATUS("Connesso", "10.8.0.2") });
  await panel.tick();
  await settlePulse(panel);
  const start = await census(panel, cdp);
  await panel.tick(40 * 1000);
  const end = await census(panel, cdp);
  assert.equal(end.listeners, start.listeners);
  assert.ok(end.nodes - start.nodes < 5, `nodes ${start.nodes} → ${end.nodes}`);
  assert.deepEqual(grownKinds(start, end, frames / 3), []);
  assert.equal(await pendingTimeouts(panel), 1);
  assert.deepEqual(await panel.faults(), []);
  await panel.close();
});

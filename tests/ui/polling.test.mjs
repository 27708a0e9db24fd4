// Polling and the status dot's pulse over time, driven by the page's clock:
// the page must not gather listeners, nodes, objects or timers as refreshes
// and frames come and go.
import { after, before, describe, test } from "node:test";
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

const pendingTimeouts = (panel) => panel.page.evaluate(() => window.__stub.timeouts.size);

// The page hears of a new animation when the engine starts it, in a frame of
// the engine's own (real) time: waits for the pulse to have taken it over
// (paused it).
const pulseTakenOver = (panel) =>
  panel.page.waitForFunction(
    () => document.hidden || document.querySelector("#stato .dot").getAnimations().every((a) => a.playState === "paused"),
    null,
    { polling: 20 },
  );

// The two run side by side, each on a panel of its own.
describe("polling", { concurrency: 2 }, () => {
  test("an hour of polling and a minute of the dot's pulse leave listeners, nodes and objects flat", async () => {
    const panel = await openPanel(env, { replies: { stato: { ok: STATUS("Connesso", "10.8.0.2") } } });
    const cdp = await panel.page.context().newCDPSession(panel.page);
    await cdp.send("Performance.enable");
    // The clock runs the pulse's frames one by one, 15 a second: the dot is
    // held still through the hour, and pulses for a minute of its own.
    const motion = async (on) => {
      await panel.page.emulateMedia({ reducedMotion: on ? "no-preference" : "reduce" });
      if (on) await pulseTakenOver(panel);
    };
    const pulse = async (ms) => {
      await panel.reply("stato", { ok: STATUS("Connesso", "10.8.0.2") });
      await panel.tick(4000); // the badge turns green
      await motion(true);
      await panel.tick(ms - 4000);
      assert.equal(await pendingTimeouts(panel), 1, "the pulse runs");
      await motion(false);
    };
    // Replies change every quarter of an hour, so the success and the failure
    // paths both run hundreds of times.
    const quarters = [
      { ok: STATUS("Connesso", "10.8.0.2") },
      { err: "servizio non raggiungibile: Connection refused (os error 111)" },
      { ok: STATUS("Connessione") },
      { ok: null },
    ];
    const hour = async (quarter) => {
      for (const reply of quarters) {
        await panel.reply("stato", reply);
        await panel.tick(quarter);
      }
    };

    // warm-up: every path has run (and been compiled) before the first census
    await motion(false);
    await hour(2.5 * MINUTE);
    await pulse(12_000);
    const start = await census(panel, cdp);
    await hour(15 * MINUTE);
    assert.equal(await pendingTimeouts(panel), 0, "no pulse while the dot is still");
    await pulse(MINUTE);
    const end = await census(panel, cdp);

    assert.equal(start.polls + end.polls, 1 + 150 + 3 + POLLS_PER_HOUR + 15, "one refresh at load and one every 4000 ms");
    assert.equal((await panel.read()).badge, "Connesso · 10.8.0.2");
    assert.equal(end.listeners, start.listeners);
    // a node or two may wait for the next collection of the DOM; a leak leaves hundreds
    assert.ok(end.nodes - start.nodes < 5, `nodes ${start.nodes} → ${end.nodes}`);
    // Anything kept per refresh or frame (as many frames in the minute as
    // refreshes in the hour) would add hundreds of one kind; the engine's own
    // compiled code and bookkeeping grow by a few dozen.
    const grown = [...end.objects]
      .map(([key, n]) => [key, n - (start.objects.get(key) ?? 0)])
      .filter(([, added]) => added > POLLS_PER_HOUR / 3);
    assert.deepEqual(grown, []);
    assert.deepEqual(await panel.faults(), []);
    await panel.close();
  });

  test("the pulse runs on one timeout whatever starts or resumes it, and on none while the dot is still or hidden", async () => {
    const panel = await openPanel(env, { replies: { stato: { ok: STATUS("Connesso", "10.8.0.2") } } });
    const hidden = (yes) =>
      panel.page.evaluate((yes) => {
        if (yes) Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
        else delete document.hidden;
        document.dispatchEvent(new Event("visibilitychange"));
      }, yes);
    // A second chain of frames would leave a second timeout pending.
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
      // then two frames of the page's clock, for the pulse to go on or stop
      await pulseTakenOver(panel);
      await panel.tick(2 * FRAME_MS);
      assert.equal(await pendingTimeouts(panel), pending, step);
    }
    assert.deepEqual(await panel.faults(), []);
    await panel.close();
  });
});

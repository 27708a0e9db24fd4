// An hour of polling, driven by the page's clock: the page must not gather
// listeners, nodes or objects as refreshes come and go.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { STATUS, openPanel, startBrowser } from "./harness.mjs";

let env;
before(async () => (env = await startBrowser()));
after(() => env.close());

const MINUTE = 60_000;
const POLLS_PER_HOUR = 900;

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

test("an hour of polling leaves listeners, nodes and objects flat", async () => {
  const panel = await openPanel(env, { replies: { stato: { ok: STATUS("Connesso", "10.8.0.2") } } });
  const cdp = await panel.page.context().newCDPSession(panel.page);
  await cdp.send("Performance.enable");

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
  // Anything kept per refresh would add hundreds of one kind; the engine's own
  // compiled code and bookkeeping grow by a few dozen.
  const grown = [...end.objects]
    .map(([key, n]) => [key, n - (start.objects.get(key) ?? 0)])
    .filter(([, added]) => added > POLLS_PER_HOUR / 3);
  assert.deepEqual(grown, []);
  assert.deepEqual(await panel.faults(), []);
  await panel.close();
});

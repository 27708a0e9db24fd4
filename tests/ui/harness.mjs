// Shared fixtures of the page tests: a loopback server for the built page, a
// headless Chromium, and a stub of the window.__KRV__ bridge that records every
// call and answers as each test says (at once, later on request, or never).
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = fileURLToPath(new URL(".", import.meta.url));

// The built page (ui/ of a build tree); CTest passes it, by hand the default build.
export const uiDir = resolve(process.env.KRV_UI_DIR ?? join(here, "../../build/ui"));
export const artifactsDir = resolve(process.env.KRV_UI_ARTIFACTS ?? join(here, "artifacts"));
export const defaultServerUrl = process.env.KRV_DEFAULT_SERVER_URL ?? "https://enroll.example.com";

const types = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".png": "image/png",
};

// As strict as the desktop app will be: only the page's own files.
const csp = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'";

function serve() {
  const server = createServer((req, res) => {
    const name = new URL(req.url, "http://x").pathname.slice(1) || "index.html";
    const type = types[extname(name)];
    let body;
    try {
      body = type && !name.includes("/") ? readFileSync(join(uiDir, name)) : null;
    } catch {
      body = null;
    }
    if (!body) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": type, "Content-Security-Policy": csp, "Cache-Control": "no-store" });
    res.end(body);
  });
  return new Promise((ok) => server.listen(0, "127.0.0.1", () => ok(server)));
}

// One browser (with a fresh temporary profile) and one server per test file;
// each panel gets a context of its own, so its clock is its own too. The
// browser is Chromium's headless shell: the same engine without the desktop
// browser around it, which costs each context's page about half the work.
export async function startBrowser() {
  const server = await serve();
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium-headless-shell",
    headless: true,
    // Real scroll bars, so a test (and a screenshot) sees one if the page grows one.
    ignoreDefaultArgs: ["--hide-scrollbars"],
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    base: `http://127.0.0.1:${server.address().port}/`,
    browser,
    async close() {
      await browser.close();
      await new Promise((ok) => server.close(ok));
    },
  };
}

// Runs in the page before its script. cfg.bridge: "stub" (default), "none" (no
// global) or "no-core" (global without its core section). cfg.version: the
// string getVersion answers, "reject", "no-query" (app without getVersion) or
// "no-app". cfg.replies: per command {ok: value} | {err: value} | {hold: true};
// a command without a reply is held.
function installStub(cfg) {
  const stub = { calls: [], pending: [], replies: cfg.replies, versionCalls: 0, csp: [], hacked: 0, announced: [], timeouts: new Set() };
  window.__stub = stub;
  // The ids of the page's timeouts that have neither fired nor been cleared
  // (of the fake clock, installed before this runs).
  const [setTimeout, clearTimeout] = [window.setTimeout, window.clearTimeout];
  window.setTimeout = (f, ms, ...args) => {
    const id = setTimeout(() => {
      stub.timeouts.delete(id);
      f(...args);
    }, ms);
    stub.timeouts.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    stub.timeouts.delete(id);
    clearTimeout(id);
  };
  document.addEventListener("securitypolicyviolation", (e) => stub.csp.push(`${e.violatedDirective} ${e.blockedURI}`));
  if (cfg.bridge === "none") return;
  const bridge = {};
  if (cfg.bridge !== "no-core") {
    bridge.core = {
      invoke(cmd, args) {
        const call = { cmd, args };
        stub.calls.push(call);
        const r = stub.replies[cmd];
        return new Promise((resolve, reject) => {
          if (!r || r.hold) stub.pending.push({ call, resolve, reject });
          else if ("err" in r) reject(r.err);
          else resolve(structuredClone(r.ok));
        });
      },
    };
  }
  // What the app would speak through a screen reader.
  bridge.window = {
    announce({ text }) {
      stub.announced.push(text);
      return Promise.resolve(null);
    },
  };
  if (cfg.version !== "no-app") {
    bridge.app = {};
    if (cfg.version !== "no-query") {
      bridge.app.getVersion = () => {
        stub.versionCalls++;
        return cfg.version === "reject" ? Promise.reject("versione non disponibile") : Promise.resolve(cfg.version);
      };
    }
  }
  window.__KRV__ = bridge;
}

export const STATUS = (stato, address) => ({
  stato,
  ...(address === undefined ? {} : { address }),
  handshake_secondi_fa: 3,
  bytes_rx: 1024,
  bytes_tx: 2048,
});

// Runs before the fake clock is installed, which keeps the setTimeout it finds
// for its own use. After each timer it fires the clock waits for a zero-delay
// timeout, and the engine holds a timeout set from within a timeout's callback
// back to 4 ms once they nest five deep: a run of the clock would idle 4 ms per
// timer. A message posted to itself is the same single task without the wait.
function zeroDelayAsMessage() {
  const setTimeout = window.setTimeout;
  window.setTimeout = (f, ms, ...args) => {
    if (ms) return setTimeout(f, ms, ...args);
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      f(...args);
    };
    port2.postMessage(null);
    return 0;
  };
}

// Opens the panel with a fake clock installed before the page's script runs.
export async function openPanel(env, { bridge = "stub", version = "0.2.1", replies = {}, viewport = { width: 430, height: 540 } } = {}) {
  const context = await env.browser.newContext({ viewport });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  // Paused: the page's timers move only when a test runs the clock. The clock
  // flows from install until the pause, so the pause lies well ahead of it.
  const start = Date.UTC(2026, 0, 1);
  await context.addInitScript(zeroDelayAsMessage);
  await page.clock.install({ time: start });
  await page.clock.pauseAt(start + 24 * 3600_000);
  await page.addInitScript(installStub, { bridge, version, replies });
  await page.goto(env.base + "index.html");
  return new Panel(page, errors);
}

// Opens a panel in the browser of `getEnv()`, runs the body, then checks
// that no script error or content policy violation happened on the way.
export const panelRunner = (getEnv) => async (options, body) => {
  const panel = await openPanel(getEnv(), options);
  try {
    await body(panel);
    assert.deepEqual(await panel.faults(), []);
  } finally {
    await panel.close();
  }
};

export class Panel {
  constructor(page, errors) {
    this.page = page;
    this.errors = errors;
  }

  // Everything the script may change, read in one go.
  read() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      return {
        badge: $("stato-testo").textContent,
        badgeClass: $("stato").className,
        log: $("log").textContent,
        logClass: $("log").className,
        url: $("url").value,
        token: $("token").value,
        locked: ["url", "token", "enrolla"].map((id) => $(id).disabled),
        othersDisabled: ["modifica", "pulisci", "connetti", "disconnetti"].some((id) => $(id).disabled),
        version: $("versione").textContent,
      };
    });
  }

  calls(cmd) {
    return this.page.evaluate(
      (cmd) => window.__stub.calls.filter((c) => !cmd || c.cmd === cmd).map(({ cmd, args }) => ({ cmd, args })),
      cmd,
    );
  }

  async count(cmd) {
    return (await this.calls(cmd)).length;
  }

  reply(cmd, r) {
    return this.page.evaluate(([cmd, r]) => (window.__stub.replies[cmd] = r), [cmd, r]);
  }

  // Answers the n-th held call of cmd (0 = the oldest still held).
  settle(cmd, r, n = 0) {
    return this.page.evaluate(
      ([cmd, r, n]) => {
        const held = window.__stub.pending.filter((p) => p.call.cmd === cmd);
        const p = held[n];
        if (!p) throw new Error(`no held call of ${cmd} #${n}`);
        window.__stub.pending.splice(window.__stub.pending.indexOf(p), 1);
        if ("err" in r) p.reject(r.err);
        else p.resolve(r.ok);
      },
      [cmd, r, n],
    );
  }

  announced() {
    return this.page.evaluate(() => window.__stub.announced);
  }

  // The id of the element with the keyboard focus.
  focused() {
    return this.page.evaluate(() => document.activeElement?.id ?? null);
  }

  click(id) {
    return this.page.click("#" + id);
  }

  tick(ms = 4000) {
    return this.page.clock.runFor(ms);
  }

  // Script errors and content-policy violations; a sound page has none.
  async faults() {
    const csp = await this.page.evaluate(() => window.__stub.csp);
    return [...this.errors, ...csp];
  }

  close() {
    return this.page.context().close();
  }
}

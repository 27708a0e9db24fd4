// The panel's document and look: structure, texts, the rules of the style
// sheet that carry meaning, the layout at the window's sizes, and screenshots.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { STATUS, artifactsDir, defaultServerUrl, panelRunner, startBrowser } from "./harness.mjs";

let env;
before(async () => (env = await startBrowser()));
after(() => env.close());

const withPanel = panelRunner(() => env);

// Lets colour transitions end at once; the badge fades over .25s otherwise.
const settleTransitions = (page) =>
  page.evaluate(() => document.getAnimations().filter((a) => a instanceof CSSTransition).forEach((a) => a.finish()));

const LONG = Array.from({ length: 40 }, (_, i) => `riga ${i + 1}: servizio non raggiungibile: Connection refused (os error 111)`).join("\n");

// The groups run side by side, three at a time, each with up to four panels
// open in the one browser.
describe("page", { concurrency: 3 }, () => {
  describe("document", { concurrency: 4 }, () => {
    test("head, body outline, texts and attributes", () =>
      withPanel({ bridge: "none" }, async (p) => {
        const doc = await p.page.evaluate(() => {
          const outline = [];
          const walk = (el, depth) => {
            const attrs = [...el.attributes]
              .filter((a) => !["id", "class"].includes(a.name))
              .map((a) => `${a.name}=${a.value}`);
            const text = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join("").trim();
            const name = el.tagName.toLowerCase() + (el.id ? "#" + el.id : "") + (el.className ? "." + el.className.split(" ").join(".") : "");
            outline.push(["·".repeat(depth), name, ...attrs, text ? JSON.stringify(text) : ""].filter(Boolean).join(" "));
            [...el.children].forEach((c) => walk(c, depth + 1));
          };
          [...document.body.children].forEach((c) => walk(c, 0));
          return {
            doctype: document.doctype?.name,
            lang: document.documentElement.lang,
            charset: document.characterSet,
            viewport: document.querySelector('meta[name="viewport"]')?.content,
            title: document.title,
            stylesheets: [...document.querySelectorAll("link")].map((l) => `${l.rel} ${l.getAttribute("href")}`),
            headChildren: [...document.head.children].map((e) => e.tagName.toLowerCase()),
            outline,
            inlineStyle: document.querySelectorAll("style, [style]").length,
            handlers: [...document.querySelectorAll("*")].flatMap((e) => [...e.attributes].filter((a) => a.name.startsWith("on"))).length,
            logo: { complete: document.images[0].complete, w: document.images[0].naturalWidth, h: document.images[0].naturalHeight },
          };
        });
        assert.deepEqual(
          [doc.doctype, doc.lang, doc.charset, doc.viewport, doc.title],
          ["html", "it", "UTF-8", "width=device-width, initial-scale=1", "KR Veltrio"],
        );
        assert.deepEqual(doc.headChildren, ["meta", "meta", "title", "link"]);
        assert.deepEqual(doc.stylesheets, ["stylesheet styles.css"]);
        const url = defaultServerUrl;
        assert.deepEqual(doc.outline, [
          "main",
          "· header.brand",
          "·· img.shield src=logo_kr.png alt=KR aria-hidden=true",
          "·· div.titoli",
          '··· h1 "KR Veltrio"',
          '··· p.sub "Rete privata sicura"',
          "···· span#versione.versione",
          "· div#stato.badge.off",
          "·· span.dot",
          '·· span#stato-testo role=status "(fuori dall\'app desktop)"',
          "· section",
          '·· h2 "Attivazione dispositivo"',
          `·· input#url placeholder=indirizzo del server (es. ${url}) value=${url} aria-label=indirizzo del server (es. ${url})`,
          "·· input#token placeholder=codice di attivazione aria-label=codice di attivazione",
          '·· button#enrolla "Attiva dispositivo"',
          "·· div.azioni-min",
          '··· button#modifica.ghost "Modifica"',
          '··· button#pulisci.ghost "Pulisci campi"',
          "· section.azioni",
          '·· button#connetti "Connetti"',
          '·· button#disconnetti.ghost "Disconnetti"',
          "· pre#log aria-live=polite",
          "script src=main.js",
        ]);
        // "Rete privata sicura" and the label are one space apart
        assert.equal(await p.page.evaluate(() => document.querySelector(".sub").firstChild.data), "Rete privata sicura ");
        assert.equal(doc.inlineStyle + doc.handlers, 0, "no inline style or script");
        assert.deepEqual(doc.logo, { complete: true, w: 512, h: 512 });
      }));

    test("the em dash stands in the badge until the first refresh completes", async () => {
      // served as built, before any script has run
      const res = await fetch(env.base + "index.html");
      const html = await res.text();
      assert.match(html, /<span id="stato-testo" role="status">—<\/span>/);
      assert.match(html, /<div id="stato" class="badge off">/);
    });
  });

  describe("look", { concurrency: 4 }, () => {
    test("badge colours, dots and their pulse ring in the badge's own colour", () =>
      withPanel({ replies: { stato: { ok: STATUS("NonArruolato") } } }, async (p) => {
        const cases = [
          // [state, badge background, badge text colour, dot colour, pulse period]
          ["NonArruolato", "rgb(24, 40, 60)", "rgb(142, 167, 194)", "rgb(111, 129, 152)", null],
          ["Connessione", "rgb(58, 47, 24)", "rgb(255, 217, 138)", "rgb(245, 183, 61)", "1.1s"],
          ["Connesso", "rgb(16, 55, 38)", "rgb(125, 240, 191)", "rgb(52, 211, 153)", "1.6s"],
        ];
        for (const [stato, background, color, dot, period] of cases) {
          await p.reply("stato", { ok: STATUS(stato) });
          await p.tick();
          await settleTransitions(p.page);
          const got = await p.page.evaluate(() => {
            const badge = getComputedStyle(document.getElementById("stato"));
            const el = document.querySelector("#stato .dot");
            const d = getComputedStyle(el);
            const ring = [];
            const [anim] = el.getAnimations();
            if (anim) {
              anim.pause();
              const period = anim.effect.getTiming().duration;
              for (const at of [0, 0.7]) {
                anim.currentTime = period * at;
                const s = getComputedStyle(el);
                ring.push(`${s.boxShadow} / ${s.opacity}`);
              }
            }
            return {
              background: badge.backgroundColor,
              color: badge.color,
              dot: d.backgroundColor,
              period: d.animationName === "none" ? null : d.animationDuration,
              endless: d.animationIterationCount,
              ring,
              size: [d.width, d.height, d.borderRadius],
            };
          });
          assert.deepEqual(
            got,
            {
              background,
              color,
              dot,
              period,
              endless: period ? "infinite" : "1",
              ring: period ? [`${color} 0px 0px 0px 0px / 1`, "rgba(0, 0, 0, 0) 0px 0px 0px 7px / 0.75"] : [],
              size: ["10px", "10px", "50%"],
            },
            stato,
          );
        }
      }));

    test("the desktop's reduce-animation switch keeps the dot still, as loaded and as flipped later", () =>
      withPanel({ replies: { stato: { ok: STATUS("Connesso") } } }, async (p) => {
        const cases = [
          // [the media query, the app's mark of a later flip, pulsing]
          ["no-preference", null, true],
          ["reduce", null, false],
          ["reduce", "no-preference", true],
          ["no-preference", "reduce", false],
        ];
        for (const [reducedMotion, mark, pulsing] of cases) {
          await p.page.emulateMedia({ reducedMotion });
          const animated = await p.page.evaluate((mark) => {
            if (mark) document.documentElement.dataset.motion = mark;
            else delete document.documentElement.dataset.motion;
            return document.querySelector("#stato .dot").getAnimations().length > 0;
          }, mark);
          assert.equal(animated, pulsing, `${reducedMotion}, marked ${mark}`);
        }
      }));

    test("the pulse is drawn 15 frames a second, each the animation as it stands then", () =>
      withPanel({ replies: { stato: { ok: STATUS("Connesso") } } }, async (p) => {
        // Paused by the page as the animation starts: the engine does not draw it at its own rate.
        await p.page.waitForFunction(() => document.querySelector("#stato .dot").getAnimations()[0]?.playState === "paused", null, { polling: 50 });
        await p.page.evaluate(() => {
          const [anim] = document.querySelector("#stato .dot").getAnimations();
          const currentTime = Object.getOwnPropertyDescriptor(Animation.prototype, "currentTime");
          window.__frames = [];
          Object.defineProperty(anim, "currentTime", {
            get() { return currentTime.get.call(this); },
            set(value) {
              // Where the animation would stand unpaused: its start stays put.
              window.__frames.push(document.timeline.currentTime - value);
              currentTime.set.call(this, value);
            },
          });
          const getAnimations = document.getAnimations.bind(document);
          window.__looks = 0;
          document.getAnimations = () => (window.__looks++, getAnimations());
        });
        await p.tick(1000);
        const starts = await p.page.evaluate(() => window.__frames);
        assert.ok(starts.length >= 14 && starts.length <= 15, `${starts.length} frames`);
        assert.ok(Math.max(...starts) - Math.min(...starts) < 1e-6, `starts ${starts}`);
        // A pulse that stops (disconnected) leaves nothing running.
        await p.reply("stato", { ok: STATUS("Disconnesso") });
        await p.tick();
        const looks = await p.page.evaluate(() => window.__looks);
        await p.tick(1000);
        assert.equal(await p.page.evaluate(() => window.__looks), looks);
      }));

    test("locked fields are dimmed with a not-allowed cursor; the locked button looks the same", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, enrolla: { ok: null } } }, async (p) => {
        const look = () =>
          p.page.evaluate(() =>
            ["url", "token", "enrolla"].map((id) => {
              const s = getComputedStyle(document.getElementById(id));
              return [s.opacity, s.cursor, s.backgroundColor, s.backgroundImage, s.color].join(" | ");
            }),
          );
        const before = await look();
        await p.click("enrolla");
        await p.page.mouse.move(0, 0);
        await settleTransitions(p.page);
        const locked = await look();
        for (const field of locked.slice(0, 2)) assert.equal(field, "0.55 | not-allowed | rgb(10, 20, 34) | none | rgb(234, 242, 251)");
        assert.equal(locked[2], before[2]);
        assert.match(locked[2], /^1 \| pointer \| .*linear-gradient\(rgb\(230, 194, 0\), rgb\(193, 155, 22\)\) \| rgb\(4, 32, 63\)$/);
      }));

    test("cards, fields, buttons and the message line", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, connetti: { err: "rifiutato" } } }, async (p) => {
        await p.click("connetti");
        await p.page.focus("#token");
        await p.page.mouse.move(0, 0);
        await settleTransitions(p.page);
        const cases = [
          // [selector, property, value]
          ["body", "overflow", "hidden"],
          ["body", "color", "rgb(234, 242, 251)"],
          ["body", "backgroundImage", "radial-gradient(1200px 400px at 50% -120px, rgba(28, 58, 94, 0.333), rgba(0, 0, 0, 0)), linear-gradient(rgb(15, 33, 56), rgb(10, 22, 38))"],
          ["main", "maxWidth", "440px"],
          ["main", "display", "flex"],
          ["main", "flexDirection", "column"],
          ["section", "backgroundColor", "rgba(19, 41, 68, 0.5)"],
          ["section", "borderTopColor", "rgba(33, 96, 158, 0.333)"],
          ["section", "borderRadius", "14px"],
          ["section", "backdropFilter", "blur(6px)"],
          ["h2", "textTransform", "uppercase"],
          ["h2", "color", "rgb(142, 167, 194)"],
          [".shield", "width", "46px"],
          [".shield", "filter", "drop-shadow(rgba(0, 0, 0, 0.333) 0px 4px 10px)"],
          ["#url", "borderTopColor", "rgb(44, 64, 94)"],
          ["#url", "backgroundColor", "rgb(11, 24, 42)"],
          ["#token", "borderTopColor", "rgb(230, 194, 0)"],
          ["#token", "boxShadow", "rgba(230, 194, 0, 0.2) 0px 0px 0px 3px"],
          ["#token", "outlineStyle", "none"],
          ["#connetti", "backgroundImage", "linear-gradient(rgb(230, 194, 0), rgb(193, 155, 22))"],
          ["#connetti", "color", "rgb(4, 32, 63)"],
          ["#connetti", "marginTop", "0px"],
          ["#disconnetti", "backgroundColor", "rgba(0, 0, 0, 0)"],
          ["#disconnetti", "backgroundImage", "none"],
          ["#disconnetti", "color", "rgb(142, 167, 194)"],
          ["#disconnetti", "boxShadow", "none"],
          ["#modifica", "fontSize", "13px"],
          ["#log", "display", "block"],
          ["#log", "color", "rgb(255, 155, 155)"],
          ["#log", "backgroundColor", "rgb(7, 17, 30)"],
          ["#log", "whiteSpace", "pre-wrap"],
          ["#log", "maxHeight", "150px"],
          ["#log", "overflowY", "auto"],
          ["#log", "fontFamily", 'ui-monospace, "SF Mono", Menlo, monospace'],
        ];
        const got = await p.page.evaluate(
          (cases) => cases.map(([sel, prop]) => getComputedStyle(document.querySelector(sel))[prop]),
          cases,
        );
        assert.deepEqual(
          cases.map(([sel, prop], i) => [sel, prop, got[i]]),
          cases,
        );
        const placeholder = await p.page.evaluate(() => getComputedStyle(document.getElementById("token"), "::placeholder").color);
        assert.equal(placeholder, "rgb(93, 115, 144)");
        const widths = await p.page.evaluate(() => ["modifica", "pulisci"].map((id) => document.getElementById(id).offsetWidth));
        assert.equal(widths[0], widths[1], "the two small buttons share the row");
      }));

    test("the message line takes no space while empty and sits at the bottom once written", () =>
      withPanel({ viewport: { width: 430, height: 720 }, replies: { stato: { ok: STATUS("Disconnesso") }, connetti: { ok: null } } }, async (p) => {
        const box = () =>
          p.page.evaluate(() => {
            const log = document.getElementById("log");
            const r = log.getBoundingClientRect();
            return { display: getComputedStyle(log).display, height: r.height, bottom: r.bottom, gap: innerHeight - r.bottom };
          });
        assert.deepEqual(await box(), { display: "none", height: 0, bottom: 0, gap: 720 });
        await p.click("connetti");
        // one line of text at the bottom, above main's bottom padding
        assert.deepEqual(await box(), { display: "block", height: 42, bottom: 704, gap: 16 });
        await p.page.evaluate(() => (document.getElementById("log").textContent = ""));
        assert.equal((await box()).display, "none");
      }));

    for (const viewport of [{ width: 380, height: 480 }, { width: 430, height: 540 }, { width: 430, height: 900 }]) {
      test(`no page scroll bar at ${viewport.width}×${viewport.height}, a long message scrolls inside its 150px`, () =>
        withPanel({ viewport, replies: { stato: { ok: STATUS("Disconnesso") }, connetti: { err: LONG } } }, async (p) => {
          await p.click("connetti");
          const got = await p.page.evaluate(() => {
            const log = document.getElementById("log");
            const root = document.documentElement;
            return {
              pageBars: [innerWidth - root.clientWidth, innerHeight - root.clientHeight],
              logHeight: log.getBoundingClientRect().height,
              logScrolls: log.scrollHeight > log.clientHeight,
              logInSight: log.getBoundingClientRect().top >= 0 && log.getBoundingClientRect().bottom <= innerHeight,
            };
          });
          assert.deepEqual(got, { pageBars: [0, 0], logHeight: 150, logScrolls: true, logInSight: true });
          // Every control stays reachable: the column scrolls when it does not fit.
          const lastButtonReachable = await p.page.evaluate(() => {
            const column = document.querySelector("main");
            column.scrollTop = column.scrollHeight;
            const button = document.getElementById("disconnetti").getBoundingClientRect();
            const log = document.getElementById("log").getBoundingClientRect();
            return button.bottom <= log.top;
          });
          assert.ok(lastButtonReachable);
        }));
    }

    test("a wide window keeps a centred 440px column", () =>
      withPanel({ viewport: { width: 900, height: 600 } }, async (p) => {
        const r = await p.page.evaluate(() => {
          const b = document.querySelector("main").getBoundingClientRect();
          return [b.left, b.width];
        });
        assert.deepEqual(r, [230, 440]);
      }));
  });

  describe("screenshots", { concurrency: 4 }, () => {
    const shots = [
      // [file, bridge, stato reply, action to click and its error]
      ["non-attivato", "stub", { ok: STATUS("NonArruolato") }],
      ["disconnesso", "stub", { ok: STATUS("Disconnesso") }],
      ["connessione", "stub", { ok: STATUS("Connessione") }],
      ["connesso", "stub", { ok: STATUS("Connesso", "10.8.0.2") }],
      ["servizio-non-attivo", "stub", { err: "servizio non raggiungibile: Connection refused (os error 111)" }],
      ["stato-sconosciuto", "stub", { ok: STATUS("InAggiornamento") }],
      ["fuori-app", "none", null],
      ["errore-attivazione", "stub", { ok: STATUS("NonArruolato") }, "enrolla", "codice di attivazione non valido"],
      ["errore-attivazione-720", "stub", { ok: STATUS("NonArruolato") }, "enrolla", "codice di attivazione non valido", 720],
      ["errore-attivazione-380x480", "stub", { ok: STATUS("NonArruolato") }, "enrolla", "codice di attivazione non valido", 480, 380],
      ["messaggio-lungo-720", "stub", { ok: STATUS("Disconnesso") }, "connetti", LONG, 720],
    ];
    for (const [file, bridge, stato, action, err, height = 540, width = 430] of shots) {
      test(`${file}.png at ${width}×${height}`, () =>
        withPanel({ bridge, viewport: { width, height }, replies: { stato, [action]: { err } } }, async (p) => {
          if (action) await p.click(action);
          await p.page.mouse.move(0, 0);
          await settleTransitions(p.page);
          mkdirSync(artifactsDir, { recursive: true });
          await p.page.screenshot({ path: join(artifactsDir, `${file}.png`), animations: "disabled" });
        }));
    }
  });
});

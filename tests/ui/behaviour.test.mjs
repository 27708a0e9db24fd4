// What the panel's script does: the badge, the poll, the three actions, the
// activation lock, the version label, and the page opened outside the app.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { STATUS, defaultServerUrl, panelRunner, startBrowser } from "./harness.mjs";

let env;
before(async () => (env = await startBrowser()));
after(() => env.close());

const withPanel = panelRunner(() => env);

const MARKUP = '<img src=x onerror="window.__stub.hacked++">';

// The groups run side by side, three at a time, each with up to four panels
// open in the one browser.
describe("behaviour", { concurrency: 3 }, () => {
  describe("status badge", { concurrency: 4 }, () => {
    test("shows the first refresh's state once it arrives; before that the em dash on grey", () =>
      withPanel({}, async (p) => {
        assert.deepEqual(await p.calls(), [{ cmd: "stato", args: undefined }]);
        let s = await p.read();
        assert.equal(s.badge, "—");
        assert.equal(s.badgeClass, "badge off");
        await p.settle("stato", { ok: STATUS("Connessione") });
        s = await p.read();
        assert.equal(s.badge, "Connessione…");
        assert.equal(s.badgeClass, "badge warn");
      }));

    test("text and class for each reply", () =>
      withPanel({}, async (p) => {
        const cases = [
          [{ ok: STATUS("NonArruolato") }, "Non attivato", "off"],
          [{ ok: STATUS("Disconnesso") }, "Disconnesso", "off"],
          [{ ok: STATUS("Connessione") }, "Connessione…", "warn"],
          [{ ok: STATUS("Connesso") }, "Connesso", "on"],
          [{ ok: STATUS("Connesso", "10.8.0.2") }, "Connesso · 10.8.0.2", "on"],
          [{ ok: STATUS("Connesso", null) }, "Connesso", "on"],
          [{ ok: STATUS("Connesso", "") }, "Connesso", "on"],
          [{ ok: { stato: "Connesso", address: "10.8.0.9" } }, "Connesso · 10.8.0.9", "on"],
          // the address shows only for Connesso
          [{ ok: STATUS("Connessione", "10.8.0.2") }, "Connessione…", "warn"],
          [{ ok: STATUS("Disconnesso", "10.8.0.2") }, "Disconnesso", "off"],
          [{ ok: STATUS("NonArruolato", "10.8.0.2") }, "Non attivato", "off"],
          // a state of a newer service: its own name on grey, address or not
          [{ ok: STATUS("InAggiornamento", "10.8.0.2") }, "InAggiornamento", "off"],
          [{ ok: STATUS("connesso") }, "connesso", "off"],
          // names of the table object's prototype are not states
          [{ ok: STATUS("toString") }, "toString", "off"],
          [{ ok: STATUS("__proto__") }, "__proto__", "off"],
          // outside text stays text
          [{ ok: STATUS("Connesso", MARKUP) }, "Connesso · " + MARKUP, "on"],
          [{ ok: STATUS(MARKUP) }, MARKUP, "off"],
          // controls that would reorder or break what is shown are dropped, the rest stays
          [{ ok: STATUS("Connesso", "\u202e1.0.0.721\u202c") }, "Connesso · 1.0.0.721", "on"],
          [{ ok: STATUS("Connesso", "10.8\u2066.0\u2069.\u200e2\u200f\u061c") }, "Connesso · 10.8.0.2", "on"],
          [{ ok: STATUS("Nuovo\u0000\u001b[2J\u007f\u0085\u009b\u2028\u2029\u202a\u202b\u202d") }, "Nuovo[2J", "off"],
          [{ ok: STATUS("Connesso", "città ✓\u200d\u00a0fe80::1") }, "Connesso · città ✓\u200d\u00a0fe80::1", "on"],
          // failures: a rejection, or a result whose fields cannot be read
          [{ err: "servizio non raggiungibile: No such file or directory (os error 2)" }, "servizio non attivo", "off"],
          [{ err: "risposta inattesa" }, "servizio non attivo", "off"],
          [{ ok: null }, "servizio non attivo", "off"],
        ];
        await p.settle("stato", { ok: STATUS("Connesso", "10.8.0.1") });
        for (const [reply, text, cls] of cases) {
          // a stray class must not survive the refresh: the class list is replaced
          await p.page.evaluate(() => document.getElementById("stato").classList.add("on", "warn", "extra"));
          await p.reply("stato", reply);
          await p.tick();
          const s = await p.read();
          assert.deepEqual([s.badge, s.badgeClass], [text, "badge " + cls], JSON.stringify(reply));
          assert.equal(s.log, "", "polling never writes the message line");
        }
        assert.equal(await p.page.evaluate(() => window.__stub.hacked + document.images.length), 1, "only the logo");
      }));

    test("a failing refresh after a good one turns the badge grey and leaves the message line alone", () =>
      withPanel({ replies: { stato: { ok: STATUS("Connesso", "10.8.0.2") }, connetti: { err: "già connesso" } } }, async (p) => {
        await p.click("connetti");
        const before = await p.read();
        assert.deepEqual([before.badge, before.badgeClass], ["Connesso · 10.8.0.2", "badge on"]);
        assert.deepEqual([before.log, before.logClass], ["Errore connessione: già connesso", "err"]);
        await p.reply("stato", { err: "servizio non raggiungibile: Connection refused (os error 111)" });
        await p.tick();
        const s = await p.read();
        assert.deepEqual([s.badge, s.badgeClass], ["servizio non attivo", "badge off"]);
        assert.deepEqual([s.log, s.logClass], [before.log, before.logClass]);
        await p.reply("stato", { ok: STATUS("Disconnesso") });
        await p.tick();
        assert.equal((await p.read()).badge, "Disconnesso");
      }));

    test("overlapping refreshes: the reply that arrives last wins", () =>
      withPanel({}, async (p) => {
        await p.tick(); // second refresh while the first is still waiting
        assert.equal(await p.count("stato"), 2);
        const orders = [
          // [older reply, newer reply, settle order, badge]
          [{ ok: STATUS("Disconnesso") }, { ok: STATUS("Connesso") }, "newer first", "Disconnesso"],
          [{ ok: STATUS("Disconnesso") }, { ok: STATUS("Connesso") }, "older first", "Connesso"],
          [{ err: "risposta inattesa" }, { ok: STATUS("Connesso") }, "newer first", "servizio non attivo"],
          [{ ok: STATUS("Connessione") }, { err: "risposta inattesa" }, "older first", "servizio non attivo"],
        ];
        for (const [older, newer, order, badge] of orders) {
          if (order === "newer first") {
            await p.settle("stato", newer, 1);
            await p.settle("stato", older, 0);
          } else {
            await p.settle("stato", older, 0);
            await p.settle("stato", newer, 0);
          }
          assert.equal((await p.read()).badge, badge, `${order}: ${JSON.stringify([older, newer])}`);
          await p.tick();
          await p.tick();
        }
      }));
  });

  describe("poll", { concurrency: 4 }, () => {
    test("one refresh at load, then one every 4000 ms, whether or not the previous one finished", () =>
      withPanel({}, async (p) => {
        // the service never answers: refreshes keep coming anyway
        assert.equal(await p.count("stato"), 1);
        await p.tick(3999);
        assert.equal(await p.count("stato"), 1);
        await p.tick(1);
        assert.equal(await p.count("stato"), 2);
        await p.tick(40000);
        assert.equal(await p.count("stato"), 12);
        // after failures and successes alike
        await p.reply("stato", { err: "servizio non raggiungibile: Connection refused (os error 111)" });
        await p.tick(8000);
        await p.reply("stato", { ok: STATUS("Disconnesso") });
        await p.tick(8000);
        assert.equal(await p.count("stato"), 16);
      }));

    test("each successful action adds one refresh of its own at once; a failed one does not", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") } } }, async (p) => {
        const cases = [
          ["enrolla", { ok: null }, 1],
          ["connetti", { ok: null }, 1],
          ["disconnetti", { ok: null }, 1],
          ["enrolla", { err: "codice non valido" }, 0],
          ["connetti", { err: "non attivato" }, 0],
          ["disconnetti", { err: "non connesso" }, 0],
        ];
        for (const [cmd, reply, extra] of cases) {
          await p.click("modifica");
          await p.reply(cmd, reply);
          const n = await p.count("stato");
          await p.click(cmd);
          assert.equal(await p.count("stato"), n + extra, `${cmd} ${JSON.stringify(reply)}`);
        }
        // the timer is not disturbed by the extra refreshes
        const n = await p.count("stato");
        await p.tick(4000);
        assert.equal(await p.count("stato"), n + 1);
      }));
  });

  describe("activation", { concurrency: 4 }, () => {
    test("progress, trimmed values, success and the three locked controls", () =>
      withPanel({ replies: { stato: { ok: STATUS("NonArruolato") } } }, async (p) => {
        const s0 = await p.read();
        assert.equal(s0.url, defaultServerUrl);
        assert.deepEqual(s0.locked, [false, false, false]);
        await p.page.fill("#url", "  https://vpn.example.org/enroll \t");
        await p.page.fill("#token", " ABCD-1234\u00a0 ");
        await p.click("enrolla");
        let s = await p.read();
        assert.deepEqual([s.log, s.logClass], ["attivazione in corso…", ""]);
        assert.deepEqual(await p.calls("enrolla"), [
          { cmd: "enrolla", args: { url: "https://vpn.example.org/enroll", token: "ABCD-1234" } },
        ]);
        assert.deepEqual(s.locked, [false, false, false], "not locked while the call runs");
        await p.reply("stato", { ok: STATUS("Disconnesso") });
        await p.settle("enrolla", { ok: null });
        s = await p.read();
        assert.deepEqual([s.log, s.logClass], ["dispositivo attivato", ""]);
        assert.deepEqual(s.locked, [true, true, true]);
        assert.equal(s.othersDisabled, false);
        assert.deepEqual([s.url, s.token], ["  https://vpn.example.org/enroll \t", " ABCD-1234\u00a0 "], "fields keep their text");
        assert.equal(s.badge, "Disconnesso", "refreshed at once");
      }));

    test("a failure shows the service's text behind the prefix in the error colour and changes nothing else", () =>
      withPanel({ replies: { stato: { ok: STATUS("NonArruolato") } } }, async (p) => {
        await p.page.fill("#token", "SBAGLIATO");
        const cases = [
          ["codice di attivazione non valido"],
          ["servizio non raggiungibile: Connection refused (os error 111)"],
          [MARKUP],
          // controls that would reorder or break the line are dropped, the rest stays
          ["vedi allegato\u202egnp.exe\u202c", "vedi allegatognp.exe"],
          ["riga\nnuova\r\t\u2028\u2029\u0085fine\u2067\u2069 ✓ città", "riganuovafine ✓ città"],
        ];
        for (const [text, shown = text] of cases) {
          await p.reply("enrolla", { err: text });
          const n = await p.count("stato");
          await p.click("enrolla");
          const s = await p.read();
          assert.deepEqual([s.log, s.logClass], ["Errore attivazione: " + shown, "err"]);
          assert.deepEqual([s.url, s.token, s.locked], [defaultServerUrl, "SBAGLIATO", [false, false, false]]);
          assert.equal(await p.count("stato"), n);
        }
        assert.equal(await p.page.evaluate(() => window.__stub.hacked + document.images.length), 1, "only the logo");
      }));

    test("empty fields are still sent, as empty strings", () =>
      withPanel({ replies: { stato: { ok: STATUS("NonArruolato") }, enrolla: { err: "indirizzo del server mancante" } } }, async (p) => {
        await p.click("pulisci");
        await p.page.fill("#token", "   ");
        await p.click("enrolla");
        assert.deepEqual(await p.calls("enrolla"), [{ cmd: "enrolla", args: { url: "", token: "" } }]);
        assert.equal((await p.read()).log, "Errore attivazione: indirizzo del server mancante");
      }));

    test("Modifica unlocks and keeps the text; Pulisci campi empties and unlocks; neither calls or writes", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, enrolla: { ok: null } } }, async (p) => {
        await p.page.fill("#token", "ABCD-1234");
        await p.click("enrolla");
        const calls = await p.count();
        assert.deepEqual((await p.read()).locked, [true, true, true]);

        await p.click("modifica");
        let s = await p.read();
        assert.deepEqual([s.locked, s.url, s.token, s.log], [[false, false, false], defaultServerUrl, "ABCD-1234", "dispositivo attivato"]);
        await p.click("modifica"); // unlocked stays unlocked
        assert.deepEqual((await p.read()).locked, [false, false, false]);

        await p.click("enrolla");
        await p.click("pulisci");
        s = await p.read();
        assert.deepEqual([s.locked, s.url, s.token, s.log], [[false, false, false], "", "", "dispositivo attivato"]);
        assert.equal(await p.count(), calls + 2, "only the second activation and its refresh");

        // the default address comes back with the page, and the fields start unlocked
        // though the device stays activated
        await p.click("enrolla");
        assert.deepEqual((await p.read()).locked, [true, true, true]);
        await p.page.reload();
        s = await p.read();
        assert.deepEqual([s.locked, s.url, s.token, s.log], [[false, false, false], defaultServerUrl, "", ""]);
      }));

    test("Enter in a field neither activates nor reloads the page", () =>
      withPanel({ replies: { stato: { ok: STATUS("NonArruolato") }, enrolla: { ok: null } } }, async (p) => {
        let navigations = 0;
        p.page.on("framenavigated", () => navigations++);
        await p.page.evaluate(() => (window.__sameDocument = true));
        await p.page.fill("#token", "ABCD-1234");
        for (const id of ["url", "token"]) {
          await p.page.focus("#" + id);
          await p.page.keyboard.press("Enter");
        }
        await p.tick(100);
        assert.equal(await p.count("enrolla"), 0);
        assert.equal(navigations, 0);
        assert.equal(await p.page.evaluate(() => window.__sameDocument), true);
        assert.equal((await p.read()).log, "");
      }));
  });

  describe("connect and disconnect", { concurrency: 4 }, () => {
    const actions = [
      // [button, progress text (null: none), success text, error prefix]
      ["connetti", "connessione…", "connesso", "Errore connessione: "],
      ["disconnetti", null, "disconnesso", "Errore: "],
    ];
    for (const [id, progress, done, prefix] of actions) {
      test(`${id}: texts, colours, and the activation fields left alone`, () =>
        withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, enrolla: { ok: null } } }, async (p) => {
          await p.page.fill("#token", "ABCD-1234");
          await p.click("enrolla"); // locked fields must stay locked
          // an error colour that only the action's outcome may change
          await p.page.evaluate(() => (document.getElementById("log").className = "err"));

          await p.click(id);
          assert.deepEqual(await p.calls(id), [{ cmd: id, args: undefined }]);
          let s = await p.read();
          assert.deepEqual([s.log, s.logClass], progress ? [progress, ""] : ["dispositivo attivato", "err"]);
          await p.settle(id, { ok: null });
          s = await p.read();
          assert.deepEqual([s.log, s.logClass], [done, ""]);

          await p.reply(id, { err: "il servizio \u202eha rifiutato\u202c la\u2028richiesta" });
          await p.click(id);
          s = await p.read();
          assert.deepEqual([s.log, s.logClass], [prefix + "il servizio ha rifiutato larichiesta", "err"]);

          await p.reply(id, { ok: null });
          await p.click(id);
          s = await p.read();
          assert.deepEqual([s.log, s.logClass], [done, ""], "normal colour again");
          assert.deepEqual([s.locked, s.url, s.token], [[true, true, true], defaultServerUrl, "ABCD-1234"]);
        }));
    }

    test("disconnect writes nothing first: a connect error stays until the disconnect completes", () =>
      withPanel({ replies: { stato: { ok: STATUS("Connessione") }, connetti: { err: "timeout" } } }, async (p) => {
        await p.click("connetti");
        await p.click("disconnetti");
        const s = await p.read();
        assert.deepEqual([s.log, s.logClass], ["Errore connessione: timeout", "err"]);
        await p.settle("disconnetti", { err: "non connesso" });
        assert.equal((await p.read()).log, "Errore: non connesso");
      }));

    test("two clicks send two commands; the outcome that arrives last is shown", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") } } }, async (p) => {
        await p.click("connetti");
        await p.click("connetti");
        assert.equal(await p.count("connetti"), 2);
        await p.settle("connetti", { ok: null }, 1);
        await p.settle("connetti", { err: "già in corso" }, 0);
        assert.equal((await p.read()).log, "Errore connessione: già in corso");
      }));
  });

  describe("keyboard and screen readers", { concurrency: 4 }, () => {
    test("a new badge state and every message are announced once; the first state shown and repeated polls are not", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, connetti: { ok: null } } }, async (p) => {
        await p.tick();
        assert.deepEqual(await p.announced(), []);
        await p.reply("stato", { ok: STATUS("Connessione") });
        await p.click("connetti");
        await p.reply("stato", { ok: STATUS("Connesso", "10.8.0.2") });
        await p.tick();
        await p.tick();
        await p.reply("connetti", { err: "già connesso" });
        await p.click("connetti");
        await p.reply("stato", { err: "servizio non raggiungibile" });
        await p.tick();
        await p.tick();
        assert.deepEqual(await p.announced(), [
          "connessione…",
          "connesso",
          "Connessione…",
          "Connesso · 10.8.0.2",
          "connessione…",
          "Errore connessione: già connesso",
          "servizio non attivo",
        ]);
      }));

    test("after a successful activation from the keyboard the focus moves on to Modifica", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, enrolla: { ok: null } } }, async (p) => {
        await p.page.fill("#token", "ABCD-1234");
        await p.page.focus("#enrolla");
        await p.page.keyboard.press("Enter");
        assert.deepEqual((await p.read()).locked, [true, true, true]);
        assert.equal(await p.focused(), "modifica");
        await p.page.keyboard.press("Tab");
        assert.equal(await p.focused(), "pulisci");
      }));

    test("the message line is a Tab stop only while it holds text", () =>
      withPanel({ replies: { stato: { ok: STATUS("Disconnesso") }, connetti: { err: "rifiutato" } } }, async (p) => {
        await p.page.focus("#disconnetti");
        await p.page.keyboard.press("Tab");
        assert.notEqual(await p.focused(), "log");
        await p.click("connetti");
        await p.page.focus("#disconnetti");
        await p.page.keyboard.press("Tab");
        assert.equal(await p.focused(), "log");
      }));
  });

  describe("version label", { concurrency: 4 }, () => {
    const cases = [
      // [what getVersion does, label, times asked]
      ["0.2.1", "v0.2.1", 1],
      [MARKUP, "v" + MARKUP, 1],
      ["reject", "", 1],
      ["no-query", "", 0],
      ["no-app", "", 0],
    ];
    for (const [version, label, asked] of cases) {
      test(`version ${JSON.stringify(version)} gives ${JSON.stringify(label)}`, () =>
        withPanel({ version, replies: { stato: { ok: STATUS("Disconnesso") } } }, async (p) => {
          await p.tick(12000);
          const s = await p.read();
          assert.equal(s.version, label);
          assert.equal(s.log, "", "nothing reported");
          assert.deepEqual(await p.page.evaluate(() => [window.__stub.versionCalls, window.__stub.hacked]), [asked, 0]);
        }));
    }
  });

  describe("outside the desktop app", { concurrency: 4 }, () => {
    for (const bridge of ["none", "no-core"]) {
      test(`bridge ${bridge}: the note on every refresh, and each action fails behind its prefix`, () =>
        withPanel({ bridge, version: "no-app" }, async (p) => {
          const note = "(fuori dall'app desktop)";
          let s = await p.read();
          assert.deepEqual([s.badge, s.badgeClass, s.version], [note, "badge off", ""]);
          for (let i = 0; i < 3; i++) {
            await p.page.evaluate(() => (document.getElementById("stato-testo").textContent = "x"));
            await p.tick();
            assert.equal((await p.read()).badge, note, "the timer keeps running");
          }
          for (const [id, prefix] of [["enrolla", "Errore attivazione: "], ["connetti", "Errore connessione: "], ["disconnetti", "Errore: "]]) {
            await p.click(id);
            s = await p.read();
            assert.ok(s.log.startsWith(prefix + "TypeError"), s.log);
            assert.equal(s.logClass, "err");
          }
          assert.deepEqual((await p.read()).locked, [false, false, false]);
        }));
    }

    test("a bridge that appears after start is not used", () =>
      withPanel({ bridge: "none" }, async (p) => {
        await p.page.evaluate(() => {
          window.__KRV__ = { core: { invoke: () => ((window.__late = true), Promise.resolve({ stato: "Connesso" })) } };
        });
        await p.tick();
        await p.click("connetti");
        assert.equal(await p.page.evaluate(() => window.__late ?? false), false);
        assert.equal((await p.read()).badge, "(fuori dall'app desktop)");
      }));
  });
});

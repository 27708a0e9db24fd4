// Control panel script: polls the service state into the badge, runs the three
// actions (activate, connect, disconnect) and reports their outcome in the
// message line. Its only way to native code is the window.__KRV__ bridge.
"use strict";

// Read once: a bridge that appears later is not noticed. Missing when the page
// is opened outside the desktop app (for example straight in a browser).
const bridge = window.__KRV__;
const core = bridge && bridge.core;
const invoke = core && typeof core.invoke === "function" ? core.invoke.bind(core) : null;

const STATI = {
  NonArruolato: { testo: "Non attivato", classe: "off" },
  Disconnesso: { testo: "Disconnesso", classe: "off" },
  Connessione: { testo: "Connessione…", classe: "warn" },
  Connesso: { testo: "Connesso", classe: "on" },
};

const POLL_MS = 4000;

// Texts from the service show as sent, less what would change how they or
// the text around them read: bidirectional controls, C0 and C1 controls, and
// the line and paragraph separators.
const CONTROLLI = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g;
const leggibile = (testo) => String(testo).replace(CONTROLLI, "");

const $ = (id) => document.getElementById(id);
const log = $("log");

function scrivi(msg, ok) {
  log.textContent = msg;
  log.className = ok === false ? "err" : "";
  // In a window shorter than the panel the column scrolls: bring the message
  // into view below the buttons rather than leave it under the fold.
  if (msg) log.scrollIntoView({ block: "nearest" });
}

async function aggiornaStato() {
  const badge = $("stato");
  const testo = $("stato-testo");
  if (!invoke) {
    testo.textContent = "(fuori dall'app desktop)";
    return;
  }
  try {
    const s = await invoke("stato");
    const nome = s.stato;
    const voce = Object.hasOwn(STATI, nome) ? STATI[nome] : { testo: leggibile(nome), classe: "off" };
    const conIndirizzo = nome === "Connesso" && s.address != null && s.address !== "";
    testo.textContent = voce.testo + (conIndirizzo ? " · " + leggibile(s.address) : "");
    badge.className = "badge " + voce.classe;
  } catch {
    testo.textContent = "servizio non attivo";
    badge.className = "badge off";
  }
}

function bloccaCampi(b) {
  for (const id of ["url", "token", "enrolla"]) $(id).disabled = b;
}

$("enrolla").addEventListener("click", async () => {
  scrivi("attivazione in corso…");
  try {
    await invoke("enrolla", { url: $("url").value.trim(), token: $("token").value.trim() });
    scrivi("dispositivo attivato");
    bloccaCampi(true);
    aggiornaStato();
  } catch (e) {
    scrivi("Errore attivazione: " + leggibile(e), false);
  }
});

$("modifica").addEventListener("click", () => bloccaCampi(false));

$("pulisci").addEventListener("click", () => {
  $("url").value = "";
  $("token").value = "";
  bloccaCampi(false);
});

$("connetti").addEventListener("click", async () => {
  scrivi("connessione…");
  try {
    await invoke("connetti");
    scrivi("connesso");
    aggiornaStato();
  } catch (e) {
    scrivi("Errore connessione: " + leggibile(e), false);
  }
});

$("disconnetti").addEventListener("click", async () => {
  try {
    await invoke("disconnetti");
    scrivi("disconnesso");
    aggiornaStato();
  } catch (e) {
    scrivi("Errore: " + leggibile(e), false);
  }
});

aggiornaStato();
// Never stopped and without back-off: each tick refreshes whether or not the
// previous refresh has finished.
setInterval(aggiornaStato, POLL_MS);

const versione = bridge && bridge.app && bridge.app.getVersion;
if (typeof versione === "function") {
  Promise.resolve()
    .then(() => versione.call(bridge.app))
    .then((v) => { $("versione").textContent = "v" + v; })
    .catch(() => {});
}

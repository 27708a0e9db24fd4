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

// Screen readers hear the page's changes through the app, which speaks them
// without showing anything; outside the app nothing is said.
const annunci = bridge && bridge.window && typeof bridge.window.announce === "function" ? bridge.window : null;
function annuncia(testo) {
  if (annunci) Promise.resolve().then(() => annunci.announce({ text: testo })).catch(() => {});
}

const $ = (id) => document.getElementById(id);
const log = $("log");

function scrivi(msg, ok) {
  log.textContent = msg;
  log.className = ok === false ? "err" : "";
  // Reachable from the keyboard while it holds text, so that a long message
  // can be scrolled and copied without a mouse.
  if (msg) log.tabIndex = 0;
  else log.removeAttribute("tabindex");
  if (msg) annuncia(msg);
  // In a window shorter than the panel the column scrolls: bring the message
  // into view below the buttons rather than leave it under the fold.
  if (msg) log.scrollIntoView({ block: "nearest" });
}

// The badge text that was last on show; the first state shown is no change
// and is not announced.
let statoMostrato = null;
function mostraStato(testo, classe) {
  const badge = $("stato");
  if (statoMostrato !== null && testo !== statoMostrato) annuncia(testo);
  statoMostrato = testo;
  $("stato-testo").textContent = testo;
  badge.className = "badge " + classe;
}

async function aggiornaStato() {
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
    mostraStato(voce.testo + (conIndirizzo ? " · " + leggibile(s.address) : ""), voce.classe);
  } catch {
    mostraStato("servizio non attivo", "off");
  }
}

// The controls that can take the keyboard focus, in document order.
const focusabili = () =>
  [...document.querySelectorAll("input, button, [tabindex]")].filter((el) => !el.disabled && el.tabIndex >= 0);

function bloccaCampi(b) {
  const attivo = document.activeElement;
  for (const id of ["url", "token", "enrolla"]) $(id).disabled = b;
  // A disabled control drops the focus: hand it to the next control that can
  // take it rather than leave it on nothing.
  if (attivo && attivo.disabled) {
    const dopo = focusabili().find((el) => attivo.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
    (dopo ?? focusabili()[0])?.focus();
  }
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

// The status dot's pulse (styles.css) left to the engine is drawn at the
// display's rate, 60 frames a second, for a ring that grows by 7px in a
// second; each frame costs the engine's processes the same whatever little
// changed. Held paused and moved on to the present PULSE_FPS times a second,
// every frame is the animation exactly as it stands at that moment, at a
// fraction of the frames. Nothing runs while no dot pulses or the window is
// hidden.
const PULSE_FPS = 15;
const inizioPulsazione = new WeakMap();
let battito = 0;

function pulsa() {
  battito = 0;
  if (document.hidden) return;
  const ora = document.timeline.currentTime;
  let pulsanti = 0;
  for (const a of document.getAnimations()) {
    if (a.animationName !== "pulse") continue;
    if (!inizioPulsazione.has(a)) {
      inizioPulsazione.set(a, a.startTime ?? ora);
      a.pause();
    }
    a.currentTime = ora - inizioPulsazione.get(a);
    pulsanti++;
  }
  if (pulsanti) battito = setTimeout(pulsa, 1000 / PULSE_FPS);
}
const riprendiPulsazione = () => battito || pulsa();
document.addEventListener("animationstart", riprendiPulsazione);
document.addEventListener("visibilitychange", riprendiPulsazione);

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

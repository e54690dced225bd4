// The live view's page. Everything it needs is here: style, markup and
// script; it talks to the server through /frame.png, /state, /hover and the
// POST endpoints only. Text from the server is always set as text, never as
// markup.
#include "host/web/web_page.h"

namespace qor::host::web {
namespace {

constexpr std::string_view kPage = R"QORPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>qorpanel live</title>
<style>
:root {
  --bg: #121417; --card: #1b1e23; --card2: #22262c; --line: #2e333a;
  --text: #d9dce1; --muted: #8b929c; --accent: #e8a33d; --ok: #4cc38a; --bad: #f0605d;
  --mono: ui-monospace, "DejaVu Sans Mono", Menlo, Consolas, monospace;
}
* { box-sizing: border-box; }
html, body { margin: 0; background: var(--bg); color: var(--text);
  font: 13px/1.45 system-ui, "DejaVu Sans", "Segoe UI", sans-serif; }
header { display: flex; align-items: center; gap: 12px; padding: 10px 18px;
  background: #0d0f11; border-bottom: 1px solid var(--line); position: sticky; top: 0; z-index: 2; }
.brand { font-weight: 700; letter-spacing: .04em; font-size: 15px; }
.brand span { color: var(--accent); font-weight: 600; }
#title { color: var(--muted); font-family: var(--mono); overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.spacer { flex: 1; }
.pill { padding: 2px 10px; border-radius: 999px; background: var(--card2); border: 1px solid var(--line);
  font-family: var(--mono); font-size: 12px; white-space: nowrap; }
.pill.live::before, .pill.down::before, .pill.hold::before { content: ""; display: inline-block; width: 7px; height: 7px;
  border-radius: 50%; margin-right: 6px; vertical-align: 1px; }
.pill.live::before { background: var(--ok); } .pill.hold::before { background: var(--accent); }
.pill.down::before { background: var(--bad); }
main { display: grid; grid-template-columns: minmax(0, 1fr) 430px; gap: 16px; padding: 16px 18px; align-items: start; }
@media (max-width: 1100px) { main { grid-template-columns: minmax(0, 1fr); } }
.view { display: flex; flex-direction: column; gap: 14px; min-width: 0; }
aside { display: flex; flex-direction: column; gap: 14px; }
.card { background: var(--card); border: 1px solid var(--line); border-radius: 8px; padding: 12px 14px; }
.card h2 { margin: 0 0 10px; font-size: 11px; font-weight: 700; letter-spacing: .12em; text-transform: uppercase; color: var(--muted); }
.stage { position: relative; background: #08090a; border: 1px solid var(--line); border-radius: 8px; padding: 8px;
  line-height: 0; }
#panel { display: block; max-width: 100%; height: auto; margin: 0 auto; cursor: crosshair; border-radius: 3px;
  min-height: 120px; min-width: 120px; background: #0b0c0e; }
#tip { position: absolute; pointer-events: none; line-height: 1.35; background: rgba(13, 15, 17, .92); color: var(--text);
  border: 1px solid var(--line); border-radius: 5px; padding: 4px 8px; font: 12px var(--mono); white-space: nowrap; z-index: 1; }
.readouts { display: grid; grid-template-columns: 1fr 1fr; gap: 14px; }
@media (max-width: 800px) { .readouts { grid-template-columns: 1fr; } }
dl.kv { display: grid; grid-template-columns: auto 1fr; gap: 3px 12px; margin: 0; }
dl.kv dt { color: var(--muted); } dl.kv dd { margin: 0; font-family: var(--mono); overflow-wrap: anywhere; }
.muted { color: var(--muted); }
.mono { font-family: var(--mono); }
.err { color: var(--bad); font-family: var(--mono); overflow-wrap: anywhere; }
.alert { background: #3a1d1f; border: 1px solid #7a3236; color: #ffd7d5; border-radius: 8px; padding: 9px 12px;
  font-family: var(--mono); font-size: 12px; overflow-wrap: anywhere; }
.alert b { color: #fff; font-family: system-ui, sans-serif; }
.row { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
.row + .row, .row + .switch, .switch + .row { margin-top: 10px; }
button { background: var(--card2); color: var(--text); border: 1px solid #3a4048; border-radius: 6px; padding: 6px 12px;
  font: inherit; cursor: pointer; }
button:hover { border-color: var(--accent); }
button:active { background: #2b3037; }
button:disabled { opacity: .4; cursor: default; border-color: #3a4048; }
button.primary { background: #3a2c14; border-color: #7a5a22; color: #ffd89a; }
input { background: #0f1114; color: var(--text); border: 1px solid #3a4048; border-radius: 5px; padding: 4px 7px; font: 12px var(--mono); }
input:focus { outline: none; border-color: var(--accent); }
input.bad { border-color: var(--bad); }
input.ok { border-color: var(--ok); }
.switch { display: flex; align-items: center; gap: 9px; cursor: pointer; user-select: none; }
.switch input { position: absolute; opacity: 0; width: 0; height: 0; }
.switch span { width: 34px; height: 18px; border-radius: 999px; background: #343941; position: relative; transition: background .15s; flex: none; }
.switch span::after { content: ""; position: absolute; top: 2px; left: 2px; width: 14px; height: 14px; border-radius: 50%;
  background: #cfd3d8; transition: left .15s; }
.switch input:checked + span { background: var(--accent); }
.switch input:checked + span::after { left: 18px; }
.switch input:focus-visible + span { outline: 2px solid var(--accent); outline-offset: 2px; }
.failures { display: grid; grid-template-columns: 1fr 1fr; gap: 7px 12px; }
.failures label { display: flex; align-items: center; gap: 7px; cursor: pointer; }
.failures input { accent-color: var(--bad); width: 14px; height: 14px; }
.failures .key { color: var(--muted); font-family: var(--mono); font-size: 11px; min-width: 18px; text-align: right; }
table { width: 100%; border-collapse: collapse; }
th { text-align: left; font-weight: 600; color: var(--muted); font-size: 11px; padding: 0 6px 6px 0; }
td { padding: 2px 6px 2px 0; border-top: 1px solid #262a30; vertical-align: middle; }
td.num { color: var(--muted); font-family: var(--mono); font-size: 11px; text-align: right; padding-right: 10px; }
td.unit { color: var(--muted); font-size: 11px; line-height: 1.25; }
#tokens input { width: 96px; text-align: right; }
.gauge { display: grid; grid-template-columns: 12px minmax(0, 1fr) auto; gap: 4px 8px; align-items: center; padding: 5px 0;
  border-top: 1px solid #262a30; }
.gauge:first-child { border-top: 0; }
.dot { width: 8px; height: 8px; border-radius: 50%; background: var(--ok); }
.dot.stopped { background: var(--bad); }
.gauge .place { color: var(--muted); font-family: var(--mono); font-size: 11px; }
.gauge details { grid-column: 2 / 4; }
.gauge summary { cursor: pointer; color: var(--muted); font-size: 12px; }
.gauge .err { grid-column: 2 / 4; font-size: 12px; }
.elements td { font-family: var(--mono); font-size: 11px; }
.elements .hidden { color: var(--muted); }
ul.changes { margin: 4px 0 0; padding-left: 16px; font-family: var(--mono); }
.note { margin-top: 8px; font-family: var(--mono); font-size: 12px; min-height: 1.4em; overflow-wrap: anywhere; }
.hint { color: var(--muted); font-size: 12px; }
#tokenerr { margin: 4px 0 6px; min-height: 0; }
th.num { text-align: right; padding-right: 10px; }
</style>
</head>
<body>
<header>
  <div class="brand">qorpanel <span>live</span></div>
  <div id="title"></div>
  <div class="spacer"></div>
  <div id="conn" class="pill down">connecting</div>
  <div id="clock" class="pill">cycle 0</div>
</header>
<main>
  <section class="view">
    <div id="alerts"></div>
    <div class="stage"><img id="panel" alt="the panel as it runs"><div id="tip" hidden></div></div>
    <div class="readouts">
      <div class="card"><h2>Under the pointer</h2><dl class="kv" id="hover"><dt>gauge</dt><dd>move over the panel</dd></dl></div>
      <div class="card"><h2>Last click</h2><div id="click" class="muted">Click the panel: the click goes to the gauge under the pointer.</div></div>
    </div>
    <div class="card"><h2>Gauges</h2><div id="gauges"></div></div>
  </section>
  <aside>
    <div class="card"><h2>Simulation</h2>
      <div class="row">
        <button id="run" class="primary">Pause</button>
        <button id="step1" title="run one panel cycle">Step cycle</button>
        <button id="step18" title="run one second of panel cycles">Step 1 s</button>
      </div>
      <label class="switch"><input type="checkbox" id="night"><span></span>Night lighting</label>
    </div>
    <div class="card"><h2>Key events</h2>
      <div class="row">
        <button data-event="gear_toggle">Gear toggle</button>
        <button data-event="baro_down">Baro &minus;0.01</button>
        <button data-event="baro_up">Baro +0.01</button>
      </div>
      <form id="eventform" class="row"><input id="eventnum" placeholder="event number, e.g. 0x10022" size="24"><button>Send</button></form>
      <div id="eventout" class="note muted"></div>
    </div>
    <div class="card"><h2>Failures</h2><div id="failures" class="failures"></div></div>
    <div class="card"><h2>Tokens</h2>
      <div class="hint">Type a value in the token's unit and press Enter; Esc puts the current value back.</div>
      <div id="tokenerr" class="note err"></div>
      <table id="tokens"><thead><tr><th>Token</th><th class="num">#</th><th>Value</th><th>Unit</th></tr></thead><tbody></tbody></table>
    </div>
  </aside>
</main>
<script>
'use strict';
const $ = (id) => document.getElementById(id);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function el(tag, props, ...kids) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value);
  }
  for (const kid of kids) if (kid !== null && kid !== undefined) node.append(kid);
  return node;
}

function fmt(value) {
  if (value === null || value === undefined) return '\u2014';
  if (Math.abs(value) >= 1e7) return value.toExponential(4);
  return String(Number(value.toFixed(4)));
}

async function post(path, fields) {
  const answer = await fetch(path, { method: 'POST', body: new URLSearchParams(fields) });
  let json = null;
  try { json = await answer.json(); } catch (e) { /* not JSON */ }
  if (!answer.ok) throw new Error(json && json.error ? json.error : 'HTTP ' + answer.status);
  return json;
}

function changeList(changes) {
  if (!changes || !changes.length) return el('div', { class: 'muted', text: 'no token changes' });
  return el('ul', { class: 'changes' }, ...changes.map((c) =>
    el('li', { text: c.name + ' (' + c.number + ')  ' + fmt(c.before) + ' \u2192 ' + fmt(c.after) + ' ' + c.unit })));
}

/* ---- the picture ---- */
let frameUrl = null;
function setConnection(live) {
  const conn = $('conn');
  conn.className = 'pill ' + (live ? 'live' : 'down');
  conn.textContent = live ? 'connected' : 'no connection';
}

async function frameLoop() {
  for (;;) {
    const started = performance.now();
    try {
      const answer = await fetch('/frame.png', { cache: 'no-store' });
      if (!answer.ok) throw new Error('HTTP ' + answer.status);
      const url = URL.createObjectURL(await answer.blob());
      const next = new Image();
      next.src = url;
      await next.decode();
      $('panel').src = url;
      if (frameUrl) URL.revokeObjectURL(frameUrl);
      frameUrl = url;
      setConnection(true);
    } catch (e) {
      setConnection(false);
      await sleep(1000);
    }
    const wait = (document.hidden ? 500 : 1000 / 18) - (performance.now() - started);
    if (wait > 0) await sleep(wait);
  }
}

function panelPoint(event) {
  const img = $('panel');
  const box = img.getBoundingClientRect();
  const width = state ? state.panel.width : img.naturalWidth;
  const height = state ? state.panel.height : img.naturalHeight;
  if (!width || !height || !box.width || !box.height) return null;
  const x = Math.floor((event.clientX - box.left) * width / box.width);
  const y = Math.floor((event.clientY - box.top) * height / box.height);
  if (x < 0 || y < 0 || x >= width || y >= height) return null;
  return { x, y };
}

/* ---- hover ---- */
const cursorStyle = { 'hand': 'pointer', 'up arrow': 'n-resize', 'down arrow': 's-resize' };
let hoverWanted = null, hoverBusy = false, hoverScreen = null;

function areaText(area) {
  if (!area) return 'none';
  let text = 'record ' + area.record + ', (' + area.box.x + ', ' + area.box.y + ') ' + area.box.width + '\u00d7' + area.box.height;
  if (area.key_event) text += ', event ' + area.key_event;
  if (area.mouse_function) text += ', mouse function';
  return text;
}

function showHover(h) {
  const list = $('hover');
  list.replaceChildren();
  const add = (name, value) => list.append(el('dt', { text: name }), el('dd', { text: value }));
  add('panel', '(' + h.x + ', ' + h.y + ')');
  add('gauge', h.gauge || 'none');
  if (h.gauge) {
    add('background', '(' + h.background.x + ', ' + h.background.y + ')');
    add('help id', h.help_id || 'none');
    add('cursor', h.cursor);
    add('click area', areaText(h.area));
  }
  $('panel').style.cursor = cursorStyle[h.cursor] || 'crosshair';
  const tip = $('tip');
  if (!h.gauge || !hoverScreen) { tip.hidden = true; return; }
  tip.textContent = h.gauge + (h.help_id ? '  help ' + h.help_id : '') + (h.area ? '  \u25b8 ' + h.cursor : '');
  tip.hidden = false;
  const stage = tip.parentElement.getBoundingClientRect();
  let left = hoverScreen.x - stage.left + 14, top = hoverScreen.y - stage.top + 16;
  left = Math.min(left, stage.width - tip.offsetWidth - 4);
  tip.style.left = Math.max(4, left) + 'px';
  tip.style.top = top + 'px';
}

async function hoverLoop() {
  if (hoverBusy || !hoverWanted) return;
  const point = hoverWanted;
  hoverWanted = null;
  hoverBusy = true;
  try {
    const answer = await fetch('/hover?x=' + point.x + '&y=' + point.y, { cache: 'no-store' });
    if (answer.ok) showHover(await answer.json());
  } catch (e) { /* the frame loop reports the connection */ }
  hoverBusy = false;
}

$('panel').addEventListener('mousemove', (event) => {
  hoverWanted = panelPoint(event);
  hoverScreen = { x: event.clientX, y: event.clientY };
});
$('panel').addEventListener('mouseleave', () => { hoverWanted = null; hoverScreen = null; $('tip').hidden = true; });
setInterval(hoverLoop, 90);

/* ---- click ---- */
$('panel').addEventListener('click', async (event) => {
  const point = panelPoint(event);
  if (!point) return;
  const out = $('click');
  try {
    const c = await post('/click', point);
    out.className = '';
    out.replaceChildren();
    const list = el('dl', { class: 'kv' });
    const add = (name, value, cls) => list.append(el('dt', { text: name }), el('dd', { text: value, class: cls || '' }));
    add('panel', '(' + c.x + ', ' + c.y + ')');
    add('gauge', c.gauge || 'no gauge there');
    if (c.gauge) {
      add('background', '(' + c.background.x + ', ' + c.background.y + ')');
      add('click area', c.area ? areaText(c.area) : 'no area answers here: nothing sent');
      if (c.event) add('key event', c.event.number + ': ' + c.event.description + (c.event.known ? '' : ' (no system answers it)'));
      if (c.mouse_function) add('mouse function', 'returned ' + c.mouse_function.result);
      if (c.error) add('stopped', c.error, 'err');
    }
    out.append(list, changeList(c.token_changes));
    refreshState();
  } catch (e) {
    out.className = 'err';
    out.textContent = e.message;
  }
});

/* ---- controls ---- */
$('run').addEventListener('click', async () => {
  try { await post('/run', { on: state && state.running ? 0 : 1 }); } catch (e) { showAlert(e.message); }
  refreshState();
});
for (const [id, cycles] of [['step1', 1], ['step18', 18]]) {
  $(id).addEventListener('click', async () => {
    try { await post('/step', { cycles }); } catch (e) { showAlert(e.message); }
    refreshState();
  });
}
$('night').addEventListener('change', async (event) => {
  try { await post('/night', { on: event.target.checked ? 1 : 0 }); } catch (e) { showAlert(e.message); }
  refreshState();
});

async function sendEvent(name) {
  const out = $('eventout');
  try {
    const answer = await post('/event', { event: name });
    out.className = 'note';
    const said = answer.known ? answer.event + ': ' + answer.description : answer.description;
    out.replaceChildren(el('div', { text: said }), changeList(answer.token_changes));
  } catch (e) {
    out.className = 'note err';
    out.textContent = e.message;
  }
  refreshState();
}
for (const button of document.querySelectorAll('[data-event]'))
  button.addEventListener('click', () => sendEvent(button.dataset.event));
$('eventform').addEventListener('submit', (event) => {
  event.preventDefault();
  const text = $('eventnum').value.trim();
  if (text) sendEvent(text);
});

let extraAlert = '';
function showAlert(text) {
  extraAlert = text;
  renderAlerts();
  setTimeout(() => { if (extraAlert === text) { extraAlert = ''; renderAlerts(); } }, 6000);
}

/* ---- state ---- */
let state = null;
const tokenInputs = new Map();
const failureBoxes = new Map();
const openGauges = new Set();

function buildTokens(tokens) {
  const body = document.querySelector('#tokens tbody');
  for (const token of tokens) {
    const input = el('input', { type: 'text', inputmode: 'decimal', spellcheck: 'false', 'aria-label': token.name });
    input.addEventListener('input', () => { input.dataset.dirty = '1'; input.classList.remove('bad', 'ok'); });
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') { delete input.dataset.dirty; input.classList.remove('bad'); input.blur(); refreshState(); }
    });
    input.addEventListener('change', async () => {
      const err = $('tokenerr');
      try {
        await post('/tokens', { [token.name]: input.value.trim() });
        delete input.dataset.dirty;
        input.classList.remove('bad');
        input.classList.add('ok');
        setTimeout(() => input.classList.remove('ok'), 700);
        err.textContent = '';
      } catch (e) {
        input.classList.add('bad');
        err.textContent = e.message;
      }
      refreshState();
    });
    tokenInputs.set(token.number, input);
    body.append(el('tr', {},
      el('td', { title: token.quantity, text: token.name }),
      el('td', { class: 'num', text: String(token.number) }),
      el('td', {}, input),
      el('td', { class: 'unit', text: token.unit })));
  }
}

function buildFailures(failures) {
  const box = $('failures');
  for (const failure of failures) {
    const check = el('input', { type: 'checkbox' });
    check.addEventListener('change', async () => {
      try { await post('/failures', { key: failure.key, active: check.checked ? 1 : 0 }); } catch (e) { showAlert(e.message); }
      refreshState();
    });
    failureBoxes.set(failure.key, check);
    box.append(el('label', { title: 'failure key ' + failure.key }, check,
      el('span', { class: 'key', text: String(failure.key) }), el('span', { text: failure.name || 'failure ' + failure.key })));
  }
}

function renderGauges(gauges) {
  const box = $('gauges');
  box.replaceChildren();
  for (const gauge of gauges) {
    const details = el('details', {}, el('summary', { text: gauge.elements.length + ' elements' }));
    if (openGauges.has(gauge.reference)) {
      details.open = true;
      const rows = gauge.elements.map((e) => el('tr', { class: e.visible ? '' : 'hidden' },
        el('td', { text: '\u00a0'.repeat(e.depth * 2) + e.label }),
        el('td', { text: e.visible ? 'shown' : 'hidden' }),
        el('td', { text: e.kind === 'static image' ? '' : e.values.map(fmt).join(', ') + (e.degrees !== undefined ? '  \u2220' + fmt(e.degrees) + '\u00b0' : '') }),
        el('td', { class: e.failure === 'none' ? '' : 'err', text: e.failure === 'none' ? '' : e.failure })));
      details.append(el('table', { class: 'elements' }, ...rows));
    }
    details.addEventListener('toggle', () => {
      if (details.open) openGauges.add(gauge.reference); else openGauges.delete(gauge.reference);
      if (details.open && !details.querySelector('table')) refreshState();
    });
    box.append(el('div', { class: 'gauge' },
      el('div', { class: 'dot' + (gauge.stopped ? ' stopped' : ''), title: gauge.stopped ? 'stopped' : 'running' }),
      el('div', { class: 'mono', text: gauge.reference }),
      el('div', { class: 'place', text: gauge.x + ', ' + gauge.y + '  ' + gauge.width + '\u00d7' + gauge.height }),
      gauge.error ? el('div', { class: 'err', text: gauge.error }) : null,
      details));
  }
}

function renderAlerts() {
  const box = $('alerts');
  box.replaceChildren();
  if (!state) return;
  for (const gauge of state.gauges)
    if (gauge.stopped) box.append(el('div', { class: 'alert' }, el('b', { text: gauge.reference + ' stopped: ' }), gauge.error || ''));
  if (state.clock_error) box.append(el('div', { class: 'alert' }, el('b', { text: 'clock stopped: ' }), state.clock_error));
  if (extraAlert) box.append(el('div', { class: 'alert' }, el('b', { text: 'request refused: ' }), extraAlert));
}

function applyState(next) {
  const first = !state;
  state = next;
  if (first) {
    $('title').textContent = state.title;
    document.title = 'qorpanel live \u2014 ' + state.title;
    buildTokens(state.tokens);
    buildFailures(state.failures);
  }
  const clock = $('clock');
  clock.className = 'pill ' + (state.running ? 'live' : 'hold');
  clock.textContent = (state.running ? 'running' : 'paused') + ' \u00b7 cycle ' + state.cycles +
    ' \u00b7 ' + (state.cycles / state.cycle_rate).toFixed(1) + ' s';
  $('run').textContent = state.running ? 'Pause' : 'Run';
  $('step1').disabled = $('step18').disabled = state.running;
  $('night').checked = state.night;
  for (const token of state.tokens) {
    const input = tokenInputs.get(token.number);
    if (input && !input.dataset.dirty && document.activeElement !== input) input.value = fmt(token.value);
  }
  for (const failure of state.failures) {
    const check = failureBoxes.get(failure.key);
    if (check) check.checked = failure.active;
  }
  renderGauges(state.gauges);
  renderAlerts();
}

let stateBusy = false, stateAgain = false;
async function refreshState() {
  if (stateBusy) { stateAgain = true; return; }
  stateBusy = true;
  do {
    stateAgain = false;
    try {
      const answer = await fetch('/state', { cache: 'no-store' });
      if (answer.ok) applyState(await answer.json());
    } catch (e) { /* the frame loop reports the connection */ }
  } while (stateAgain);
  stateBusy = false;
}

refreshState();
setInterval(refreshState, 500);
frameLoop();
</script>
</body>
</html>
)QORPAGE";

}  // namespace

std::string_view live_page_html() { return kPage; }

}  // namespace qor::host::web

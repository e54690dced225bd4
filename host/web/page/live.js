// The live view's behaviour. It talks to the server through the /stream
// WebSocket, /hover and the POST endpoints only. Text from the server is always
// set as text, never as markup.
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

/* ---- the picture ----
 * The canvas keeps the panel's picture. A WebSocket (/stream) brings, as
 * each picture is drawn, the boxes around the pixels it changed as one
 * binary message: its header's and its body's length (4 bytes each, most
 * significant first), the header (JSON), the body, small PNGs painted in
 * place. The panel's state comes as a text message when it changed, and a
 * beat {} when nothing else was sent for 2 s.
 * window.qorLive counts what came, for tests and the curious; a probe
 * {x, y, rgba} set on it is looked at after each picture, and the time
 * (Date.now()) the canvas first showed that colour there is kept in
 * probe.seen. */
window.qorLive = { pictures: 0, boxes: 0, pixels: 0, lastBoxes: [], streams: 0, probe: null };
// The picture shown, counted in the run of the server that sent it.
let shownSerial = 0, shownRun = '';
function setConnection(live) {
  const conn = $('conn');
  conn.className = 'pill ' + (live ? 'live' : 'down');
  conn.textContent = live ? 'connected' : 'no connection';
}

// A picture's boxes painted over the canvas. `from` names the picture they
// were taken against (0: they are the whole picture).
async function paintPicture(header, body) {
  if (header.from !== 0 && header.from !== shownSerial)
    throw new Error('picture ' + header.picture + ' follows ' + header.from + ', not ' + shownSerial);
  const [width, height] = header.size;
  const boxes = header.regions.split(';').filter((b) => b).map((b) => b.split(',').map(Number));
  let at = 0;
  // over: only the changed pixels, the rest transparent, drawn over the
  // picture; otherwise the box replaces what was there.
  const pictures = boxes.map(([x, y, w, h, bytes, over]) => {
    const png = new Blob([body.subarray(at, at + bytes)], { type: 'image/png' });
    at += bytes;
    return createImageBitmap(png).then((bitmap) => ({ x, y, w, h, over, bitmap }));
  });
  const ready = await Promise.all(pictures);
  const canvas = $('panel');
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  const context = canvas.getContext('2d', { willReadFrequently: true });
  for (const { x, y, w, h, over, bitmap } of ready) {
    if (!over) context.clearRect(x, y, w, h);
    context.drawImage(bitmap, x, y);
    bitmap.close();
    window.qorLive.pixels += w * h;
  }
  shownSerial = header.picture;
  shownRun = header.run;
  window.qorLive.boxes += ready.length;
  if (ready.length) {
    window.qorLive.pictures += 1;
    window.qorLive.lastBoxes = ready.map(({ x, y, w, h }) => [x, y, w, h]);
  }
  const probe = window.qorLive.probe;
  if (probe && !probe.seen) {
    const pixel = context.getImageData(probe.x, probe.y, 1, 1).data;
    if (probe.rgba.every((value, i) => value === pixel[i])) probe.seen = Date.now();
  }
}

const text = new TextDecoder();
// One message of the stream, taken whole before the next.
async function takeMessage(data) {
  if (typeof data === 'string') {
    const message = JSON.parse(data);
    if (message.state !== undefined) {
      stateTag = message.state;
      applyState(message.value);
    }
    return;
  }
  const bytes = new Uint8Array(data);
  const sizes = new DataView(data, 0, 8);
  const headLength = sizes.getUint32(0), bodyLength = sizes.getUint32(4);
  const header = JSON.parse(text.decode(bytes.subarray(8, 8 + headLength)));
  if (header.picture !== undefined) await paintPicture(header, bytes.subarray(8 + headLength, 8 + headLength + bodyLength));
}

// A server that sends nothing for this long (it beats every 2 s) is lost.
const QUIET_MS = 6000;

// One stream, until it closes; true if it brought anything.
function readStream() {
  return new Promise((finished) => {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + '/stream?since=' + shownSerial +
      '&run=' + encodeURIComponent(shownRun));
    socket.binaryType = 'arraybuffer';
    let heard = false, quiet = 0;
    const stop = () => socket.close();
    const hush = () => { clearTimeout(quiet); quiet = setTimeout(stop, QUIET_MS); };
    hush();
    document.addEventListener('visibilitychange', stop);
    // Messages are taken in order, each picture painted before the next: a
    // picture that does not follow the one shown ends the stream, and the
    // next starts from the picture shown.
    let taken = Promise.resolve();
    socket.onopen = () => { window.qorLive.streams += 1; };
    socket.onmessage = (event) => {
      hush();
      taken = taken.then(() => takeMessage(event.data)).then(() => {
        if (!heard) setConnection(true);
        heard = true;
      }).catch(stop);
    };
    socket.onclose = () => {
      clearTimeout(quiet);
      document.removeEventListener('visibilitychange', stop);
      taken.then(() => finished(heard));
    };
  });
}

// A hidden page holds no stream; it opens one again when shown.
async function frameLoop() {
  for (;;) {
    if (document.hidden) {
      await new Promise((shown) => document.addEventListener('visibilitychange', shown, { once: true }));
      continue;
    }
    if (!(await readStream()) && !document.hidden) {
      setConnection(false);
      await sleep(1000);
    }
  }
}

function panelPoint(event) {
  const canvas = $('panel');
  const box = canvas.getBoundingClientRect();
  const width = state ? state.panel.width : canvas.width;
  const height = state ? state.panel.height : canvas.height;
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

/* ---- author's overlay ---- */
const SVG = document.getElementById('overlay').namespaceURI;  // the page names no address
let author = false;
let overlayRects = [];  // [{rect, x, y, width, height, text}] in panel pixels

function drawOverlay() {
  const svg = $('overlay');
  svg.replaceChildren();
  overlayRects = [];
  // An <svg> has no hidden property: its display is switched instead.
  const off = !author || !state;
  svg.style.display = off ? 'none' : 'block';
  $('authorinfo').hidden = off;
  if (off) return;
  const canvas = $('panel');
  svg.setAttribute('viewBox', '0 0 ' + state.panel.width + ' ' + state.panel.height);
  svg.setAttribute('preserveAspectRatio', 'none');
  svg.style.left = canvas.offsetLeft + 'px';
  svg.style.top = canvas.offsetTop + 'px';
  svg.style.width = canvas.offsetWidth + 'px';
  svg.style.height = canvas.offsetHeight + 'px';
  for (const gauge of state.gauges) {
    const o = gauge.overlay;
    const s = o.background_width ? gauge.width / o.background_width : 1;
    const add = (box, cls, text) => {
      const x = gauge.x + box.x * s, y = gauge.y + box.y * s, width = box.width * s, height = box.height * s;
      const rect = document.createElementNS(SVG, 'rect');
      for (const [k, v] of Object.entries({ x, y, width, height })) rect.setAttribute(k, v);
      rect.setAttribute('class', cls);
      svg.append(rect);
      overlayRects.push({ rect, x, y, width, height, text: gauge.reference + '  ' + text });
    };
    for (const item of o.items) add(item, 'fp', item.label);
    for (const area of o.areas)
      add(area, 'area' + (area.child ? ' child' : ''),
        (area.child ? 'click area' : 'area') + ', help ' + (area.help_id || 'none') + ', cursor ' + area.cursor);
  }
}

function showOverlayAt(point) {
  const lines = [];
  for (const r of overlayRects) {
    const hot = point && point.x >= r.x && point.x < r.x + r.width && point.y >= r.y && point.y < r.y + r.height;
    r.rect.classList.toggle('hot', hot);
    if (hot) lines.push(r.text);
  }
  $('authorinfo').textContent = lines.length ? lines.join('\n') : 'move over the panel: what lies under the pointer';
}

$('author').addEventListener('change', (event) => { author = event.target.checked; drawOverlay(); showOverlayAt(null); });
$('panel').addEventListener('mousemove', (event) => { if (author) showOverlayAt(panelPoint(event)); });
window.addEventListener('resize', () => { if (author) drawOverlay(); });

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

/* ---- warnings ----
 * Each says when it last happened, and fades after a quiet minute; the
 * counts stay in /state. A feed's faults carry their own age; for the
 * others the page notes when it first saw the warning as it is. */
const QUIET_WARNING_S = 60;
const warningSeen = new Map();  // key -> {text, at}
function ageOf(key, text, secondsAgo) {
  if (secondsAgo !== undefined) return secondsAgo;
  const seen = warningSeen.get(key);
  if (!seen || seen.text !== text) warningSeen.set(key, { text, at: Date.now() });
  return (Date.now() - warningSeen.get(key).at) / 1000;
}
function agoText(seconds) {
  if (seconds < 2) return 'just now';
  if (seconds < 90) return Math.round(seconds) + ' s ago';
  return Math.round(seconds / 60) + ' min ago';
}
function warning(key, title, text, secondsAgo) {
  const age = ageOf(key, title + text, secondsAgo);
  return el('div', { class: 'alert' + (age >= QUIET_WARNING_S ? ' quiet' : '') },
    el('b', { text: title }), text, el('span', { class: 'ago', text: ' \u00b7 last ' + agoText(age) }));
}

function renderAlerts() {
  const box = $('alerts');
  box.replaceChildren();
  if (!state) return;
  for (const gauge of state.gauges)
    if (gauge.stopped) box.append(warning('gauge ' + gauge.reference, gauge.reference + ' stopped: ', gauge.error || ''));
  if (state.clock_error) box.append(warning('clock', 'clock stopped: ', state.clock_error));
  sourceAlerts(box);
  if (state.reload_error) box.append(warning('reload', 'reload failed: ', state.reload_error));
  if (extraAlert) box.append(el('div', { class: 'alert' }, el('b', { text: 'request refused: ' }), extraAlert));
}
setInterval(renderAlerts, 5000);

/* ---- feeds and scenarios driving the panel ----
 * A pill each in the header; a flight feed's refused input as alerts, the
 * first of each kind named. */
const sourceStyle = { live: 'live', back: 'live', playing: 'live', done: 'hold', waiting: 'hold', lost: 'down', error: 'down' };
function renderSources(sources) {
  const box = $('sources');
  box.replaceChildren(...(sources || []).map((source) =>
    el('div', { class: 'pill ' + (sourceStyle[source.state] || 'hold'), title: source.name, text: source.text })));
}

function sourceAlerts(box) {
  for (const source of (state && state.sources) || []) {
    if (source.state === 'lost') box.append(el('div', { class: 'alert' }, el('b', { text: source.name + ': ' }), source.text));
    for (const [kind, fault] of Object.entries(source.faults || {}))
      box.append(warning(source.name + ' ' + kind,
        source.name + ': ' + fault.count + ' refused (' + kind + ', ' + fault.what + '); first: ', fault.first,
        fault.seconds_ago));
  }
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
  if (author) drawOverlay();
  for (const token of state.tokens) {
    const input = tokenInputs.get(token.number);
    if (input && !input.dataset.dirty && document.activeElement !== input) input.value = fmt(token.value);
  }
  for (const failure of state.failures) {
    const check = failureBoxes.get(failure.key);
    if (check) check.checked = failure.active;
  }
  renderGauges(state.gauges);
  renderSources(state.sources);
  renderAlerts();
}

// The state comes over the stream, pushed as it changes (a page's own
// change at once); this shows again what the page holds, after a local edit
// was dropped or a gauge's elements were opened.
let stateTag = null;
function refreshState() {
  if (state) applyState(state);
}

frameLoop();

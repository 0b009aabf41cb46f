// The page's HTML, CSS and JavaScript. Everything a card gives (names,
// titles, faults) reaches the page as text (textContent), never as markup.
#include "web/page.h"

const char* const PAGE_HTML = R"QOR(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>QOR: memory card</title>
<link rel="stylesheet" href="/qor.css">
<script src="/qor.js" defer></script>
</head>
<body>
<header>
  <h1>QOR <span id="card-state">reading the card…</span></h1>
  <nav id="tools" aria-label="card operations">
    <button id="reload" type="button">Read again</button>
    <label class="file-button write">Import saves…<input type="file" id="import" multiple class="hidden-input"></label>
    <button id="backup" type="button" class="write">Back up</button>
    <details id="downloads" class="menu"><summary class="button">Download the card</summary><ul id="card-formats"></ul></details>
    <label class="file-button write">Restore a card…<input type="file" id="restore" class="hidden-input"></label>
    <label class="check"><input type="checkbox" id="restore-changed" checked> only the frames that differ</label>
    <button id="undo" type="button" class="write" hidden>Undo</button>
    <button id="redo" type="button" class="write" hidden>Redo</button>
    <button id="resume" type="button" class="write" hidden>Resume</button>
    <button id="probe" type="button" class="write">Check the card</button>
  </nav>
  <div id="activity" hidden><span id="doing"></span> <progress id="progress" max="1" value="0" aria-label="progress of the operation"></progress> <span id="progress-text"></span></div>
  <ul id="notices"></ul>
  <p id="message" role="status" aria-live="polite"></p>
</header>
<main>
  <p id="hint">Drop save files on the card to import them.</p>
  <section id="grid" aria-label="the card's blocks"></section>
  <p id="free"></p>
  <details id="history"><summary>The library: backups and the card's history</summary>
    <div id="history-list"></div>
  </details>
</main>
</body>
</html>
)QOR";

const char* const PAGE_STYLE =
    R"QOR(:root { color-scheme: light dark; --ink: #1d2330; --muted: #4d5566; --paper: #f4f5f8; --tile: #ffffff; --line: #b9bfcc; --accent: #2f4fb8; --bad: #a8231b; --warn-bg: #fff4d6; }
@media (prefers-color-scheme: dark) { :root { --ink: #e4e7ee; --muted: #b4bbc9; --paper: #161a22; --tile: #222834; --line: #4a5366; --accent: #9cb2ff; --bad: #ff9b92; --warn-bg: #3a3018; } }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: var(--ink); background: var(--paper); }
header { padding: 12px 20px; border-bottom: 1px solid var(--line); position: sticky; top: 0; background: var(--paper); z-index: 1; }
h1 { font-size: 20px; margin: 0 0 8px; }
#card-state { font-size: 14px; font-weight: normal; color: var(--muted); margin-left: 8px; }
nav { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
[hidden] { display: none !important; }
button, .button, .file-button { font: inherit; padding: 5px 12px; border: 1px solid var(--line); border-radius: 6px; background: var(--tile); color: var(--ink); cursor: pointer; text-decoration: none; display: inline-block; }
button:hover, .button:hover, .file-button:hover { border-color: var(--accent); }
button:focus-visible, a:focus-visible, summary:focus-visible, .file-button:focus-within, input:focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
button:disabled, .file-button.disabled { color: var(--muted); cursor: not-allowed; border-style: dashed; }
.hidden-input { position: absolute; width: 1px; height: 1px; opacity: 0; overflow: hidden; clip: rect(0 0 0 0); }
.file-button { position: relative; }
.check { font-size: 13px; }
.menu { position: relative; }
.menu summary { list-style: none; }
.menu summary::-webkit-details-marker { display: none; }
.menu ul { position: absolute; margin: 4px 0 0; padding: 6px 0; list-style: none; background: var(--tile); border: 1px solid var(--line); border-radius: 6px; z-index: 2; min-width: 220px; }
.menu li a { display: block; padding: 4px 12px; color: var(--accent); }
body.busy nav button, body.busy nav .button, body.busy nav .file-button, body.busy .save .actions > * { pointer-events: none; color: var(--muted); }
#activity { margin-top: 8px; display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
progress { width: 240px; max-width: 100%; }
#message { margin: 6px 0 0; min-height: 1.4em; overflow-wrap: anywhere; }
#message.bad, .faults, #notices { color: var(--bad); }
#notices { margin: 6px 0 0; padding-left: 18px; overflow-wrap: anywhere; }
main { padding: 16px 20px; }
#hint { margin: 0 0 10px; color: var(--muted); font-size: 13px; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(min(240px, 100%), 1fr)); gap: 12px; min-height: 120px; border-radius: 10px; }
#grid.drop { outline: 3px dashed var(--accent); outline-offset: 4px; }
.save, .block { background: var(--tile); border: 1px solid var(--line); border-radius: 10px; padding: 10px; }
.save { display: grid; grid-template-columns: 56px minmax(0, 1fr); gap: 4px 10px; }
.block { display: flex; flex-direction: column; align-items: center; justify-content: center; min-height: 90px; border-style: dashed; color: var(--muted); text-align: center; overflow-wrap: anywhere; }
.block.bad, .save.bad { border-color: var(--bad); border-style: solid; }
.block.bad { color: var(--bad); }
.block.warning { border-style: solid; background: var(--warn-bg); color: var(--ink); grid-column: 1 / -1; }
.icon { width: 48px; height: 48px; image-rendering: pixelated; grid-row: span 3; border-radius: 4px; }
img.icon { background: repeating-conic-gradient(#8883 0 25%, transparent 0 50%) 0 0 / 12px 12px; }
div.icon { border: 1px dashed var(--line); }
.title { font-weight: 600; word-break: keep-all; overflow-wrap: anywhere; }
.meta, .name { font-size: 12px; color: var(--muted); overflow-wrap: anywhere; }
.name { font-family: ui-monospace, monospace; }
.faults { grid-column: 1 / -1; margin: 0; padding-left: 18px; font-size: 12px; }
.actions { grid-column: 1 / -1; display: flex; gap: 6px; flex-wrap: wrap; align-items: center; }
.actions a { font-size: 13px; color: var(--accent); }
.actions .delete { margin-left: auto; font-size: 13px; padding: 2px 10px; }
#history-list { display: grid; gap: 8px; margin-top: 8px; }
.entry { background: var(--tile); border: 1px solid var(--line); border-radius: 8px; padding: 8px 10px; font-size: 13px; overflow-wrap: anywhere; display: flex; flex-wrap: wrap; gap: 4px 12px; align-items: baseline; }
.entry .when { font-variant-numeric: tabular-nums; color: var(--muted); }
.entry .what { font-weight: 600; }
.entry .here { color: var(--accent); }
.entry ul { flex-basis: 100%; margin: 0; padding-left: 18px; }
.entry button { font-size: 13px; padding: 2px 10px; }
@media (max-width: 640px) {
  header { position: static; padding: 8px 12px; }
  h1 { font-size: 17px; margin-bottom: 6px; }
  nav { gap: 6px; }
  button, .button, .file-button { padding: 4px 8px; font-size: 14px; }
  main { padding: 10px 12px; }
  #hint { display: none; }
}
)QOR";

const char* const PAGE_SCRIPT = R"QOR('use strict';
// The page's side of the card: it shows what the server's view holds and
// asks the server for every operation; the server runs the program's verbs.
// Every write carries the directory's digest the page drew, so that a card
// changed or swapped since is refused, not written.
const token = new URLSearchParams(location.search).get('token') || '';
const BLOCKS = 15;
let generation = -1;
let busy = false;
let view = null;
let phaseSeen = null;  // {phase, done, at}: where the phase under way started

function withToken(path) {
  return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function say(text, bad) {
  const m = document.getElementById('message');
  m.textContent = text || '';
  m.classList.toggle('bad', !!bad);
}

async function call(method, path, body) {
  let response;
  try {
    response = await fetch(path, { method, headers: { 'X-QOR-Token': token }, body });
  } catch (e) {
    return { ok: false, message: 'the server does not answer: ' + e.message };
  }
  const text = await response.text();
  let answer;
  try { answer = JSON.parse(text); } catch (e) { answer = { message: text.trim() }; }
  answer.ok = response.ok;
  return answer;
}

// A write, with the digest of the directory the page shows.
async function operation(path, body, done) {
  say('');
  const digest = view && view.directory ? view.directory : '';
  const target = digest ? path + (path.includes('?') ? '&' : '?') + 'if_directory=' + digest : path;
  const answer = await call('POST', target, body);
  say(answer.message || (answer.ok ? done : 'refused'), !answer.ok);
  await poll();
  if (document.getElementById('history').open) showHistory();
  return answer;
}

// The name a download is saved under, as the server names it: what a file
// system or a header cannot take replaced.
function fileName(name) {
  let file = (name || '_').replace(/[^\x20-\x7e]|[\/\\";%:*?<>|]/g, '_');
  if (file[0] === '.') file = '_' + file.slice(1);
  return file;
}

function blocksWord(n) { return n + (n === 1 ? ' block' : ' blocks'); }

function region(save) {
  return [save.region, save.product, blocksWord(save.blocks), 'block ' + save.block].filter(Boolean).join(' · ');
}

function saveTile(save, formats) {
  const tile = el('article', 'save');
  tile.dataset.block = save.block;
  const shownTitle = save.title || save.name;
  tile.setAttribute('aria-label', 'block ' + save.block + ': ' + shownTitle);
  let icon;
  if (save.icon) {
    icon = el('img', 'icon');
    icon.alt = '';
    icon.width = 48;
    icon.height = 48;
    icon.src = withToken('/api/icon/' + save.block + '.gif') + '&g=' + generation;
  } else {
    icon = el('div', 'icon');
    icon.setAttribute('aria-hidden', 'true');
  }
  tile.append(icon, el('div', 'title', shownTitle), el('div', 'meta', region(save)), el('div', 'name', save.name));
  if (save.faults && save.faults.length) {
    tile.classList.add('bad');
    const faults = el('ul', 'faults');
    for (const f of save.faults) faults.append(el('li', '', f));
    tile.append(faults);
  }
  const actions = el('div', 'actions');
  for (const {format} of formats) {
    const label = format === 'save' ? 'raw' : '.' + format;
    if (format === 'save' && !/^B[IAE][A-Z]{4}-[0-9]{5}[!-.0-\[\]-~]*$/.test(save.name)) continue;
    const a = el('a', 'download', label);
    const file = fileName(save.name) + (format === 'save' ? '' : '.' + format);
    a.href = withToken('/api/export/' + save.block + '/' + encodeURIComponent(file) + '?format=' + format);
    a.download = file;
    a.setAttribute('aria-label', 'download ' + shownTitle + ' as ' + label);
    actions.append(a);
  }
  const del = el('button', 'delete write', 'Delete');
  del.type = 'button';
  del.setAttribute('aria-label', 'delete ' + shownTitle + ' (block ' + save.block + ')');
  del.addEventListener('click', () => {
    if (!window.confirm('Delete the save at block ' + save.block + ' (' + shownTitle +
        ')? Its blocks are zeroed and freed; Undo puts it back.')) return;
    operation('/api/delete/' + save.block, null, 'deleted');
  });
  actions.append(del);
  tile.append(actions);
  return tile;
}

// A block that starts no save, as the listing says it.
function blockTile(b) {
  const words = {
    free: ['free', ''],
    deleted: ['free (a deleted save\'s: ' + (b.name || '') + ')', ''],
    orphan: ['part of no save: its save\'s chain is broken', 'bad'],
    unknown: ['a state no card writes (0x' + (b.byte || 0).toString(16) + ')', 'bad'],
  }[b.state] || [b.state, 'bad'];
  const tile = el('div', 'block ' + words[1]);
  tile.dataset.block = b.block;
  tile.dataset.state = b.state;
  tile.append(el('span', '', 'block ' + b.block), el('span', '', words[0]));
  return tile;
}

function notRead(v) {
  const tile = el('div', 'block warning');
  tile.id = 'no-card';
  if (!v.failed) tile.textContent = 'Reading the card…';
  else if (v.no_card) tile.textContent = 'No card in the reader (link ' + v.link + '). Put a card in, then Read again.';
  else tile.textContent = 'The card could not be read: ' + v.failed;
  return tile;
}

function stepLabel(s) { return s ? s.step : ''; }

function changesWords(s) {
  return (s.changes || []).map(c => c.change + ' ' + (c.title || c.name)).join('; ');
}

// Undo, redo and resume, each named by the step it moves.
function drawMoves(v) {
  const h = v.read ? (v.history || {}) : {};
  const undo = document.getElementById('undo');
  const redo = document.getElementById('redo');
  const resume = document.getElementById('resume');
  if (h.cut_off) {
    const move = h.cut_off_move;
    resume.textContent = 'Resume: finish ' + (move ? 'the ' + move + ' of ' : '') + stepLabel(h.cut_off);
    undo.textContent = 'Undo: the card as before ' + stepLabel(h.cut_off);
  } else {
    undo.textContent = h.undo ? 'Undo ' + stepLabel(h.undo) : 'Undo';
  }
  undo.title = h.undo ? changesWords(h.undo) : h.cut_off ? changesWords(h.cut_off) : '';
  redo.textContent = h.redo ? 'Redo ' + stepLabel(h.redo) : 'Redo';
  redo.title = h.redo ? changesWords(h.redo) : '';
  undo.hidden = !h.undo && !h.cut_off;
  redo.hidden = !h.redo;
  resume.hidden = !h.cut_off;
}

function drawDownloads(v) {
  const list = document.getElementById('card-formats');
  list.replaceChildren();
  for (const {format, title} of v.card_formats || []) {
    const li = el('li');
    if (v.read) {
      const a = el('a', '', '.' + format + ' (' + title + ')');
      a.href = withToken('/api/card.' + format);
      a.download = 'card.' + format;
      li.append(a);
    } else {
      li.append(el('span', '', '.' + format + ': no card read'));
    }
    list.append(li);
  }
}

function render(v) {
  view = v;
  const grid = document.getElementById('grid');
  grid.replaceChildren();
  let free = 0;
  if (!v.read) {
    grid.append(notRead(v));
  } else {
    const at = new Map();
    for (const save of v.saves) at.set(save.block, saveTile(save, v.save_formats));
    for (const b of v.blocks || []) {
      if (b.state === 'free' || b.state === 'deleted') ++free;
      if (b.state !== 'part') at.set(b.block, blockTile(b));
    }
    for (let b = 1; b <= BLOCKS; ++b) if (at.has(b)) grid.append(at.get(b));
  }
  if (v.probe && v.probe.capacity === '64 KiB') {
    const warn = el('div', 'block warning', 'This card holds 64 KiB, though sold as 128 KiB: ' + v.probe.verdict +
      '. Writes that would wrap onto its first half are refused.');
    grid.prepend(warn);
  }
  document.getElementById('free').textContent =
    v.read ? v.saves.length + (v.saves.length === 1 ? ' save, ' : ' saves, ') + free + ' of ' + BLOCKS + ' blocks free' : '';
  document.getElementById('card-state').textContent =
    v.read ? '' : v.no_card ? 'no card' : v.failed ? 'the card could not be read' : 'reading the card…';
  for (const w of document.querySelectorAll('nav .write, #restore, #import')) {
    if (w.tagName === 'LABEL') w.classList.toggle('disabled', !v.read);
    else w.disabled = !v.read;
  }
  drawMoves(v);
  drawDownloads(v);
  const notices = document.getElementById('notices');
  notices.replaceChildren();
  for (const n of v.notices) notices.append(el('li', '', n));
}

async function loadCard() {
  const v = await call('GET', withToken('/api/card'));
  if (!v.ok) { say(v.message, true); return; }
  if (v.generation === generation) return;  // drawn already: two polls asked at once
  generation = v.generation;
  render(v);
}

// "writing 62 frames: 10 of 62, about 4 s left": the phase under way, and
// its time left from its pace so far.
function progressWords(p) {
  if (!p.total) return '';
  const now = Date.now();
  if (!phaseSeen || phaseSeen.phase !== p.phase || p.done < phaseSeen.done) phaseSeen = { phase: p.phase, done: p.done, at: now };
  let left = '';
  const done = p.done - phaseSeen.done;
  if (done > 0 && now > phaseSeen.at) {
    const seconds = Math.ceil((p.total - p.done) * (now - phaseSeen.at) / done / 1000);
    left = ', about ' + seconds + ' s left';
  }
  return (p.phase ? p.phase + ': ' : '') + p.done + ' of ' + p.total + ' frames' + left;
}

async function poll() {
  const p = await call('GET', withToken('/api/progress'));
  if (!p.ok) { say(p.message, true); return; }
  busy = p.busy;
  document.body.classList.toggle('busy', busy);
  document.getElementById('activity').hidden = !busy;
  const bar = document.getElementById('progress');
  bar.max = Math.max(1, p.total);
  bar.value = p.done;
  document.getElementById('doing').textContent = p.doing;
  document.getElementById('progress-text').textContent = busy ? progressWords(p) : '';
  if (!busy) phaseSeen = null;
  if (p.generation !== generation) await loadCard();
}

function importFiles(files) {
  if (!files.length || !view || !view.read) return;
  const names = Array.from(files, f => f.name).join(', ');
  if (!window.confirm('Import ' + (files.length === 1 ? names : files.length + ' saves (' + names + ')') +
      ' onto the card? A save of the same name is replaced.')) return;
  const body = new FormData();
  for (const f of files) body.append('file', f, f.name);
  operation('/api/import', body, 'imported');
}

function backupEntry(e) {
  const row = el('div', 'entry');
  row.dataset.backup = e.number;
  row.append(el('span', 'when', e.time), el('span', 'what', 'backup #' + e.number + (e.label ? ': ' + e.label : '')),
    el('span', '', (e.saves || []).length + ((e.saves || []).length === 1 ? ' save' : ' saves')));
  const a = el('a', '', 'Download');
  a.href = withToken('/api/library/' + encodeURIComponent(e.file));
  a.download = e.file;
  a.setAttribute('aria-label', 'download backup #' + e.number);
  const restore = el('button', 'write', 'Restore');
  restore.type = 'button';
  restore.setAttribute('aria-label', 'restore backup #' + e.number + ' onto the card');
  restore.disabled = !view || !view.read;
  restore.addEventListener('click', () => {
    if (!window.confirm('Restore backup #' + e.number + (e.label ? ' (' + e.label + ')' : '') + ' of ' + e.time +
        ' onto the card? Only the frames that differ are written; Undo puts the card back.')) return;
    operation('/api/library/' + encodeURIComponent(e.file), null, 'restored');
  });
  row.append(a, restore);
  if ((e.saves || []).length) {
    const list = el('ul');
    for (const s of e.saves) list.append(el('li', '', s));
    row.append(list);
  }
  return row;
}

function journalEntry(e) {
  const row = el('div', 'entry');
  row.append(el('span', 'when', e.time), el('span', 'what', e.verb), el('span', '', e.state + ', ' + e.frames + ' frames'));
  const here = { after: 'the card is here', before: 'the card is as before it', 'cut off': 'cut off under way' }[e.here];
  if (here) row.append(el('span', 'here', here));
  if ((e.changes || []).length) {
    const list = el('ul');
    for (const c of e.changes) list.append(el('li', '', c.change + ': ' + (c.title ? c.title + ' (' + c.name + ')' : c.name)));
    row.append(list);
  }
  return row;
}

async function showHistory() {
  const list = document.getElementById('history-list');
  const h = await call('GET', withToken('/api/history'));
  list.replaceChildren();
  for (const e of h.entries || []) list.append(e.kind === 'backup' ? backupEntry(e) : journalEntry(e));
  if (!(h.entries || []).length) list.append(el('p', '', 'The library holds no backup or step yet.'));
  if (!h.ok) say(h.message, true);
}

function start() {
  document.getElementById('reload').addEventListener('click', () => operation('/api/reload', null, 'read again'));
  document.getElementById('backup').addEventListener('click', () => operation('/api/backup', null, 'backed up'));
  document.getElementById('undo').addEventListener('click', e => {
    if (window.confirm(e.target.textContent + '?')) operation('/api/undo', null, 'undone');
  });
  document.getElementById('redo').addEventListener('click', e => {
    if (window.confirm(e.target.textContent + '?')) operation('/api/redo', null, 'redone');
  });
  document.getElementById('resume').addEventListener('click', e => {
    if (window.confirm(e.target.textContent + '?')) operation('/api/resume', null, 'resumed');
  });
  document.getElementById('probe').addEventListener('click', async () => {
    if (!window.confirm('Check the card? Its capacity is tried by writing one frame and putting it back.')) return;
    const answer = await operation('/api/probe', null, 'checked');
    if (answer.ok && answer.probe) say('The card: ' + answer.probe.verdict + ' (' + answer.probe.capacity + ')');
  });
  const input = document.getElementById('import');
  input.addEventListener('change', () => { importFiles(input.files); input.value = ''; });
  const restore = document.getElementById('restore');
  restore.addEventListener('change', () => {
    const file = restore.files[0];
    restore.value = '';
    if (!file || !window.confirm('Restore ' + file.name + ' onto the whole card? What the card holds now is replaced.')) return;
    const body = new FormData();
    body.append('file', file, file.name);
    const changed = document.getElementById('restore-changed').checked ? '?changed=1' : '';
    operation('/api/restore' + changed, body, 'restored');
  });
  const grid = document.getElementById('grid');
  grid.addEventListener('dragover', e => { e.preventDefault(); grid.classList.add('drop'); });
  grid.addEventListener('dragleave', () => grid.classList.remove('drop'));
  grid.addEventListener('drop', e => { e.preventDefault(); grid.classList.remove('drop'); importFiles(e.dataTransfer.files); });
  document.getElementById('history').addEventListener('toggle', e => { if (e.target.open) showHistory(); });
  if (!token) say('This address has no token: open the address that qor serve printed.', true);
  const tick = async () => { await poll(); setTimeout(tick, busy ? 100 : 500); };
  tick();
}

start();
)QOR";

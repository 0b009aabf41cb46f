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
  <nav id="tools">
    <button id="reload" type="button">Read again</button>
    <label class="file-button">Import saves…<input type="file" id="import" multiple></label>
    <button id="backup" type="button">Back up into the library</button>
    <a id="download-card" class="button" href="#" download>Download the card (.mcr)</a>
    <label class="file-button">Restore a card…<input type="file" id="restore"></label>
    <label class="check"><input type="checkbox" id="restore-changed" checked> only the frames that differ</label>
    <button id="undo" type="button">Undo the last write</button>
    <button id="resume" type="button" hidden>Resume the cut-off write</button>
  </nav>
  <div id="activity" hidden><span id="doing"></span> <progress id="progress" max="1" value="0"></progress> <span id="progress-text"></span></div>
  <ul id="notices"></ul>
  <p id="message" role="status"></p>
</header>
<main>
  <p id="hint">Drop save files on the card to import them.</p>
  <section id="grid" aria-label="the card's saves"></section>
  <p id="free"></p>
  <details id="history"><summary>The library's history</summary>
    <table><thead><tr><th>When</th><th>What</th><th>File</th><th>Saves or frames</th></tr></thead><tbody id="history-rows"></tbody></table>
  </details>
</main>
</body>
</html>
)QOR";

const char* const PAGE_STYLE =
    R"QOR(:root { color-scheme: light dark; --ink: #1d2330; --paper: #f4f5f8; --tile: #ffffff; --line: #c9ced9; --accent: #3557c8; --bad: #b3261e; }
@media (prefers-color-scheme: dark) { :root { --ink: #e4e7ee; --paper: #161a22; --tile: #222834; --line: #3a4252; --accent: #8aa4ff; --bad: #ff8a80; } }
* { box-sizing: border-box; }
body { margin: 0; font: 15px/1.4 system-ui, sans-serif; color: var(--ink); background: var(--paper); }
header { padding: 12px 20px; border-bottom: 1px solid var(--line); position: sticky; top: 0; background: var(--paper); z-index: 1; }
h1 { font-size: 20px; margin: 0 0 8px; }
#card-state { font-size: 14px; font-weight: normal; opacity: .8; margin-left: 8px; }
nav { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; }
button[hidden] { display: none; }
button, .button, .file-button { font: inherit; padding: 5px 12px; border: 1px solid var(--line); border-radius: 6px; background: var(--tile); color: var(--ink); cursor: pointer; text-decoration: none; }
button:hover, .button:hover, .file-button:hover { border-color: var(--accent); }
.file-button input { display: none; }
.check { font-size: 13px; }
body.busy button, body.busy .button, body.busy .file-button, body.busy .save a { opacity: .5; pointer-events: none; }
#activity { margin-top: 8px; display: flex; gap: 8px; align-items: center; }
#activity[hidden] { display: none; }
progress { width: 240px; }
#message { margin: 6px 0 0; min-height: 1.4em; }
#message.bad, .faults { color: var(--bad); }
#notices { margin: 6px 0 0; padding-left: 18px; color: var(--bad); }
main { padding: 16px 20px; }
#hint { margin: 0 0 10px; opacity: .7; font-size: 13px; }
#grid { display: grid; grid-template-columns: repeat(auto-fill, minmax(240px, 1fr)); gap: 12px; min-height: 120px; border-radius: 10px; }
#grid.drop { outline: 3px dashed var(--accent); outline-offset: 4px; }
.save, .free-block { background: var(--tile); border: 1px solid var(--line); border-radius: 10px; padding: 10px; display: grid; grid-template-columns: 56px 1fr; gap: 4px 10px; }
.free-block { opacity: .55; display: flex; align-items: center; justify-content: center; min-height: 90px; border-style: dashed; }
.icon { width: 48px; height: 48px; image-rendering: pixelated; grid-row: span 3; background: repeating-conic-gradient(#8883 0 25%, transparent 0 50%) 0 0 / 12px 12px; border-radius: 4px; }
.title { font-weight: 600; word-break: break-word; }
.meta, .name { font-size: 12px; opacity: .8; }
.name { font-family: ui-monospace, monospace; }
.faults { grid-column: 1 / -1; margin: 0; padding-left: 18px; font-size: 12px; }
.actions { grid-column: 1 / -1; display: flex; gap: 6px; flex-wrap: wrap; align-items: center; }
.actions a { font-size: 13px; color: var(--accent); }
.actions .delete { margin-left: auto; font-size: 13px; padding: 2px 10px; }
table { border-collapse: collapse; margin-top: 8px; font-size: 13px; }
td, th { border-bottom: 1px solid var(--line); padding: 3px 10px 3px 0; text-align: left; }
)QOR";

const char* const PAGE_SCRIPT = R"QOR('use strict';
// The page's side of the card: it shows what the server's view holds and
// asks the server for every operation; the server runs the program's verbs.
const token = new URLSearchParams(location.search).get('token') || '';
const BLOCKS = 15;
let generation = -1;
let busy = false;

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

async function operation(path, body, done) {
  say('');
  const answer = await call('POST', path, body);
  say(answer.message || (answer.ok ? done : 'refused'), !answer.ok);
  await poll();
}

// The name a download is saved under, as the server names it: what a file
// system or a header cannot take replaced.
function fileName(name) {
  let file = (name || '_').replace(/[^\x20-\x7e]|[\/\\";%:*?<>|]/g, '_');
  if (file[0] === '.') file = '_' + file.slice(1);
  return file;
}

function region(save) {
  return [save.region, save.product, save.blocks + (save.blocks === 1 ? ' block' : ' blocks'), 'block ' + save.block]
    .filter(Boolean).join(' · ');
}

function saveTile(save, formats) {
  const tile = el('article', 'save');
  tile.dataset.block = save.block;
  const icon = el('img', 'icon');
  icon.alt = save.icon ? 'icon' : 'no icon';
  icon.width = 48;
  icon.height = 48;
  if (save.icon) icon.src = withToken('/api/icon/' + save.block + '.gif') + '&g=' + generation;
  tile.append(icon, el('div', 'title', save.title || save.name), el('div', 'meta', region(save)), el('div', 'name', save.name));
  if (save.faults && save.faults.length) {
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
    a.title = 'download the save as ' + label;
    actions.append(a);
  }
  const del = el('button', 'delete', 'Delete');
  del.type = 'button';
  del.addEventListener('click', () => {
    if (!window.confirm('Delete the save at block ' + save.block + ' (' + (save.title || save.name) +
        ')? Its blocks are zeroed and freed; "Undo the last write" puts it back.')) return;
    operation('/api/delete/' + save.block, null, 'deleted');
  });
  actions.append(del);
  tile.append(actions);
  return tile;
}

function render(view) {
  const grid = document.getElementById('grid');
  grid.replaceChildren();
  let used = 0;
  for (const save of view.saves) {
    grid.append(saveTile(save, view.save_formats));
    used += save.blocks;
  }
  const free = Math.max(0, BLOCKS - used);
  for (let i = 0; i < free; ++i) grid.append(el('div', 'free-block', 'free block'));
  document.getElementById('free').textContent =
    view.read ? view.saves.length + ' saves, ' + free + ' of ' + BLOCKS + ' blocks free' : '';
  document.getElementById('card-state').textContent =
    view.failed ? 'the card could not be read: ' + view.failed : view.read ? '' : 'reading the card…';
  document.getElementById('resume').hidden = !view.cut_off;
  const notices = document.getElementById('notices');
  notices.replaceChildren();
  for (const n of view.notices) notices.append(el('li', '', n));
}

async function loadCard() {
  const view = await call('GET', withToken('/api/card'));
  if (!view.ok) { say(view.message, true); return; }
  if (view.generation === generation) return;  // drawn already: two polls asked at once
  generation = view.generation;
  render(view);
}

async function poll() {
  const p = await call('GET', withToken('/api/progress'));
  if (!p.ok) { say(p.message, true); return; }
  busy = p.busy;
  document.body.classList.toggle('busy', busy);
  const activity = document.getElementById('activity');
  activity.hidden = !busy;
  const bar = document.getElementById('progress');
  bar.max = Math.max(1, p.total);
  bar.value = p.done;
  document.getElementById('doing').textContent = p.doing;
  document.getElementById('progress-text').textContent = p.total ? p.done + ' of ' + p.total + ' frames' : '';
  if (p.generation !== generation) await loadCard();
}

function importFiles(files) {
  if (!files.length) return;
  const names = Array.from(files, f => f.name).join(', ');
  if (!window.confirm('Import ' + (files.length === 1 ? names : files.length + ' saves (' + names + ')') +
      ' onto the card? A save of the same name is replaced.')) return;
  const body = new FormData();
  for (const f of files) body.append('file', f, f.name);
  operation('/api/import', body, 'imported');
}

async function showHistory() {
  const rows = document.getElementById('history-rows');
  const h = await call('GET', withToken('/api/history'));
  rows.replaceChildren();
  for (const e of h.entries || []) {
    const tr = el('tr');
    const what = e.kind === 'journal' ? e.verb + ' (' + e.state + ')' : e.kind;
    const count = e.kind === 'journal' ? e.frames + ' frames' : (e.saves || []).length + ' saves';
    tr.append(el('td', '', e.time), el('td', '', what), el('td', '', e.file), el('td', '', count));
    rows.append(tr);
  }
  if (!h.ok) say(h.message, true);
}

function start() {
  document.getElementById('download-card').href = withToken('/api/card.mcr');
  document.getElementById('reload').addEventListener('click', () => operation('/api/reload', null, 'read again'));
  document.getElementById('backup').addEventListener('click', () => operation('/api/backup', null, 'backed up'));
  document.getElementById('undo').addEventListener('click', () => {
    if (window.confirm('Put back what the last write on this card changed?')) operation('/api/undo', null, 'undone');
  });
  document.getElementById('resume').addEventListener('click', () => {
    if (window.confirm('Finish the write that was cut off on this card?')) operation('/api/resume', null, 'resumed');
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

/*
 * Serves a small status page from three string constants: the skeleton, its stylesheet and its
 * script. The server adds nothing to them; a request path selects one and its media type. In the
 * browser the script logs in, asks the service for its state and writes the answers into elements
 * it finds by id, coloured by class names that the stylesheet defines. So ids and class names are
 * shared between the three texts and must change together. IsStatusAsset has to be asked first,
 * because StatusAssetFor answers an unknown path with the page.
 */
#include "status_page.hpp"

namespace quorvel::service {
namespace {

// The form and the main part both start hidden, so neither flashes up before the script knows
// whether the stored token works; show() then reveals one of them. The script needs defer: it
// attaches its handlers to the form and the logout button as soon as it runs, and without defer
// they would not be parsed yet. An id that the script fills but the page lacks makes refresh()
// throw, which start() reports as a failed login. The raw string ends at the first closing
// parenthesis followed by a double quote, so none of the three texts may contain that pair.
constexpr const char* kHtml = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Quorvel: состояние кассы</title>
<link rel="stylesheet" href="/status.css">
<script src="/status.js" defer></script>
</head>
<body>
<header><h1>Состояние кассы</h1><span id="updated"></span></header>
<form id="login" hidden>
  <label for="token">Токен службы (<code>quorvel-service --token</code>)</label>
  <input id="token" type="password" autocomplete="off" spellcheck="false">
  <button type="submit">Войти</button>
  <p id="login-error" class="bad"></p>
</form>
<main id="status" hidden>
  <section>
    <h2>Регистрация и токен</h2>
    <dl>
      <dt>Регистрация</dt><dd id="registration">…</dd>
      <dt>kassaToken действителен до</dt><dd id="expiry">…</dd>
    </dl>
  </section>
  <section>
    <h2>Журнал чеков</h2>
    <dl>
      <dt>Состояние журнала</dt><dd id="journal">…</dd>
      <dt>Чеки с открытой судьбой</dt><dd id="open-rows">…</dd>
    </dl>
    <table>
      <thead><tr><th>Начат (UTC)</th><th>Операция</th><th>Состояние</th></tr></thead>
      <tbody id="receipts"></tbody>
    </table>
  </section>
  <section>
    <h2>Последние ошибки (журнал API за сегодня)</h2>
    <table>
      <thead><tr><th>Время</th><th>Запись</th><th>Подробности</th></tr></thead>
      <tbody id="errors"></tbody>
    </table>
  </section>
  <section>
    <h2>Версии</h2>
    <dl>
      <dt>Служба</dt><dd id="service-version">…</dd>
      <dt>Плагин</dt><dd id="library-version">…</dd>
    </dl>
  </section>
  <p><button id="logout" type="button">Выйти</button></p>
</main>
</body>
</html>
)";

// The script sets good, bad, open and detail as class names. Its text() replaces the whole class
// of an element, so a fixed style for such an element has to hang on its id, as with #updated.
// Give main and form no display rule of their own: it would override the browser's rule for the
// hidden attribute, and both would show at once. Breaking anywhere in td.detail keeps long
// operation ids and error details inside the table.
constexpr const char* kCss = R"(:root { color-scheme: light; font-family: "DejaVu Sans", sans-serif; }
body { margin: 0; background: #f4f5f7; color: #1d2330; }
header { display: flex; align-items: baseline; gap: 1em; padding: 0.8em 1.5em; background: #1d3557; color: #fff; }
header h1 { margin: 0; font-size: 1.4em; }
#updated { opacity: 0.8; font-size: 0.9em; }
main, form { max-width: 60em; margin: 1em auto; padding: 0 1em; }
section { background: #fff; border-radius: 6px; padding: 0.6em 1.2em 1em; margin-bottom: 1em;
          box-shadow: 0 1px 2px rgba(0, 0, 0, 0.12); }
h2 { font-size: 1.1em; margin: 0.5em 0; }
dl { display: grid; grid-template-columns: 16em 1fr; gap: 0.3em 1em; margin: 0.5em 0; }
dt { color: #555; }
dd { margin: 0; }
table { width: 100%; border-collapse: collapse; font-size: 0.9em; }
th, td { text-align: left; padding: 0.25em 0.5em; border-bottom: 1px solid #e2e4e8; vertical-align: top; }
td.detail { font-family: "DejaVu Sans Mono", monospace; font-size: 0.85em; word-break: break-all; }
.good { color: #1b7a3a; }
.bad { color: #b3261e; }
.open { color: #a15c00; }
form label { display: block; margin-bottom: 0.4em; }
input { font-size: 1em; padding: 0.3em; width: 30em; max-width: 100%; }
button { font-size: 1em; padding: 0.3em 1em; }
)";

// One 401 rejects the whole Promise.all, so start() drops the token and shows the form; an answer
// without ok only puts its error text in its own field. The timer's failed round leaves the last
// values standing. Open receipts are summed over three states: 2 sending, 0 accepted and 1
// uncertain give 3, with at most 1000 counted for each state. Of 12 failures among the fetched log
// records, the table shows the 12th down to the 3rd. An expiry that does not parse is shown as it
// came, in the bad colour. Cells are filled through textContent, so markup in the data stays plain
// text.
constexpr const char* kJs = R"('use strict';
// The token stays in this tab's session only; every request carries it.
const key = 'quorvel-service-token';
const $ = (id) => document.getElementById(id);
const stateNames = {sending: 'отправляется', accepted: 'принят, ждёт статуса', registered: 'зарегистрирован',
                    failed: 'отклонён', uncertain: 'судьба неизвестна'};

async function command(request) {
  const answer = await fetch('/v1/command', {
    method: 'POST',
    headers: {'Authorization': 'Bearer ' + sessionStorage.getItem(key), 'Content-Type': 'application/json'},
    body: JSON.stringify(request),
  });
  if (answer.status === 401) throw new Error('unauthorized');
  return answer.json();
}

function text(id, value, kind) {
  const node = $(id);
  node.textContent = value;
  node.className = kind || '';
}

function row(body, cells, kinds) {
  const tr = document.createElement('tr');
  cells.forEach((cell, i) => {
    const td = document.createElement('td');
    td.textContent = cell;
    if (kinds && kinds[i]) td.className = kinds[i];
    tr.appendChild(td);
  });
  body.appendChild(tr);
}

async function refresh() {
  const [state, expiry, journal, open, version, health, records] = await Promise.all([
    command({command: 'register.state'}),
    command({command: 'settings.get', name: 'KTE'}),
    command({command: 'journal.list', limit: 15}),
    Promise.all(['sending', 'accepted', 'uncertain'].map(
        (s) => command({command: 'journal.list', state: s, limit: 1000}))),
    command({command: 'version'}),
    fetch('/healthz').then((r) => r.json()),
    command({command: 'log.records', limit: 200}),
  ]);
  const registered = state.ok && state.registered;
  text('registration', state.ok ? state.result.ErrorMessage : state.error, registered ? 'good' : 'bad');
  const expires = expiry.ok && expiry.value ? new Date(expiry.value) : null;
  const fresh = expires && expires > new Date();
  const shown = expires && !isNaN(expires) ? expires.toLocaleString('ru-RU') : expiry.value;
  text('expiry', expiry.ok ? (shown || 'нет токена') : expiry.error, fresh ? 'good' : 'bad');
  if (journal.ok) {
    text('journal', 'в порядке', 'good');
    const openRows = open.reduce((n, a) => n + (a.ok ? a.rows.length : 0), 0);
    text('open-rows', String(openRows), openRows ? 'open' : 'good');
  } else {
    text('journal', journal.error, 'bad');
    text('open-rows', '—');
  }
  const receipts = $('receipts');
  receipts.replaceChildren();
  for (const r of journal.ok ? journal.rows : []) {
    const kind = r.state === 'registered' ? 'good' : r.state === 'failed' ? 'bad' : 'open';
    row(receipts, [r.started_at, r.operation_id, stateNames[r.state] || r.state], ['', 'detail', kind]);
  }
  if (journal.ok && !journal.rows.length) row(receipts, ['', 'чеков ещё не было', '']);
  const errors = $('errors');
  errors.replaceChildren();
  const failures = (records.ok ? records.records : [])
      .filter((r) => ['FAIL', 'WARN', 'ERROR', 'TIMEOUT'].includes(String(r.method || r.Method || '').toUpperCase()))
      .slice(-10).reverse();
  for (const r of failures) {
    row(errors, [r.dt || r.Dt || '', r.method || r.Method || '', String(r.detail || r.Detail || '').slice(0, 300)],
        ['', 'bad', 'detail']);
  }
  if (!failures.length) row(errors, ['', records.ok ? 'ошибок нет' : 'журнала API за сегодня нет', '']);
  text('service-version', health.service || '');
  text('library-version', version.ok ? version.version + ' (' + version.build + ')' : version.error);
  text('updated', 'обновлено ' + new Date().toLocaleTimeString('ru-RU'));
}

function show(signedIn) {
  $('login').hidden = signedIn;
  $('status').hidden = !signedIn;
}

async function start() {
  if (!sessionStorage.getItem(key)) return show(false);
  try {
    await refresh();
    text('login-error', '');
    show(true);
  } catch (e) {
    sessionStorage.removeItem(key);
    show(false);
    text('login-error', e.message === 'unauthorized' ? 'Неверный токен' : 'Служба не отвечает', 'bad');
  }
}

$('login').addEventListener('submit', (event) => {
  event.preventDefault();
  sessionStorage.setItem(key, $('token').value.trim());
  $('token').value = '';
  start();
});
$('logout').addEventListener('click', () => {
  sessionStorage.removeItem(key);
  show(false);
});
setInterval(() => { if (sessionStorage.getItem(key)) refresh().catch(() => {}); }, 10000);
start();
)";

}  // namespace

// Compares the whole path exactly: "/index.html" or "/status.js/" is not an asset. A new asset
// needs its path here and its own branch in StatusAssetFor, or it would be answered with the page.
bool IsStatusAsset(const std::string& path) {
  return path == "/" || path == "/status.css" || path == "/status.js";
}

// Each call copies the constant into a new string, so the caller owns the result and may move from
// it.
StatusAsset StatusAssetFor(const std::string& path) {
  if (path == "/status.css") return {kCss, "text/css; charset=utf-8"};
  // The script holds Cyrillic texts, so its encoding is named here and does not depend on the page
  // that loads it.
  if (path == "/status.js") return {kJs, "text/javascript; charset=utf-8"};
  return {kHtml, "text/html; charset=utf-8"};
}

}  // namespace quorvel::service

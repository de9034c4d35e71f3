// The operator console: draws what the server's window model holds and sends the operator's
// clicks back as commands. Nothing is decided here; the server checks every command.
"use strict";

const token = document.querySelector('meta[name="vkt-token"]').content;
const $ = (id) => document.getElementById(id);
// This page load's name on the server, kept over reloads of the tab: its own view of the window.
const viewer = sessionStorage.getItem("vktViewer") ||
  Array.from(crypto.getRandomValues(new Uint8Array(12)), (b) => b.toString(16).padStart(2, "0")).join("");
sessionStorage.setItem("vktViewer", viewer);
const headers = { "X-VKT-Token": token, "X-VKT-Viewer": viewer };
// Tiles by "<tab>:<slot>" of every tab some viewer shows; lists by tab.
const state = { id: 0, window: null, view: null, tiles: new Map(), lists: {}, logs: {}, status: [], ports: [], details: null };
const pictures = {};
for (const [name, file] of [["busik1", "busik1.svg"], ["busik2", "busik2.svg"], ["ImageXOR", "imagexor.svg"]]) {
  const img = new Image();
  img.onload = () => drawView();
  img.src = file;
  pictures[name] = img;
}

// Commands whose refusal says nothing to the operator (pointer moves, sizes, the view's return).
const quiet = new Set(["hover", "viewWidth", "Splitter2", "restore", "password"]);
const refusals = { disabled: "Okno czeka na odpowiedź w oknie dialogowym.", unknown: "Nieznane polecenie." };
async function command(cmd, args = {}) {
  let answer = { ok: false };
  try {
    const res = await fetch("api/command", {
      method: "POST",
      headers: Object.assign({ "Content-Type": "application/json" }, headers),
      body: JSON.stringify(Object.assign({ cmd }, args)),
    });
    if (res.status === 401) location.href = "login";
    if (res.ok) answer = await res.json();
  } catch (err) {
    answer = { ok: false, error: "offline" };
  }
  if (!answer.ok && !quiet.has(cmd))
    notice(answer.error === "offline" ? "Brak połączenia z serwerem." : refusals[answer.error] || "Polecenie odrzucone.", true);
  return answer;
}

// ---- short notices: refused commands, the import's result
let noticeTimer = 0;
function notice(text, bad = false) {
  const box = $("notice");
  box.textContent = text;
  box.classList.toggle("bad", bad);
  box.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(() => { box.hidden = true; }, 6000);
}

// ---- the connection: plainly shown; while it is down every control is out of reach
function setOffline(on) {
  if (document.body.classList.contains("offline") === on) return;
  document.body.classList.toggle("offline", on);
  $("connection").hidden = !on;
  for (const part of [$("top"), $("work"), document.querySelector("footer")]) part.inert = on;
}

// ---- the viewer's view, kept in the tab so that a reload (or a restarted server) shows it again
function keepView(w) {
  const kept = { tab: w.selectedTab, page: w.page };
  if (w.selection) Object.assign(kept, w.selection);
  if (w.viewerLanguage) kept.language = w.viewerLanguage;
  sessionStorage.setItem("vktView", JSON.stringify(kept));
}
let restored = false;
function restoreView() {
  restored = true;
  const kept = JSON.parse(sessionStorage.getItem("vktView") || "null");
  const w = state.window;
  if (!kept || !w) return;
  const same = kept.tab === w.selectedTab && kept.page === w.page &&
    (kept.address || 0) === (w.selection ? w.selection.address : 0) && (kept.language || "") === w.viewerLanguage;
  if (!same) command("restore", kept);
}

// ---- the feed
async function poll() {
  for (;;) {
    try {
      const res = await fetch(`api/events?since=${state.id}&timeout=4`, { headers });
      if (res.status === 401) { location.href = "login"; return; }
      // A new token: the server has started again. The page comes back with the view it keeps.
      if (res.status === 403) { setOffline(true); await reloadSoon(); return; }
      if (!res.ok) throw new Error(res.status);
      const answer = await res.json();
      setOffline(false);
      if (answer.busy) { await sleep(1000); continue; }
      if (answer.reset) {
        state.tiles.clear(); state.lists = {}; state.logs = {};
        for (const l of document.querySelectorAll(".log")) l.replaceChildren();
      }
      for (const e of answer.events) apply(e.s, e.d);
      state.id = answer.id;
      render();
      if (!restored && state.window) restoreView();
    } catch (err) {
      console.warn("poll:", err);
      setOffline(true);
      await sleep(2000);
    }
  }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Reloads, but not in a tight loop when the server keeps refusing this page.
async function reloadSoon() {
  const last = Number(sessionStorage.getItem("vktReloaded") || 0);
  if (Date.now() - last < 10000) await sleep(5000);
  sessionStorage.setItem("vktReloaded", String(Date.now()));
  location.reload();
  await sleep(60000);
}

const dirty = new Set();
function apply(section, data) {
  if (section === "forget") {
    if (data.startsWith("tile:")) for (const key of [...state.tiles.keys()]) if (key.startsWith(data.slice(5))) state.tiles.delete(key);
    // All of this viewer's sections went (it was idle too long): it asks for its view again.
    if (data === "") restored = false;
    dirty.add("view");
  } else if (section.startsWith("tile:")) {
    const key = section.slice(5);
    if (data === null) state.tiles.delete(key); else state.tiles.set(key, data);
    dirty.add("view");
  } else if (section.startsWith("list:")) {
    state.lists[section.slice(5)] = data;
    dirty.add("view");
  } else if (section.startsWith("log:")) {
    applyLog(section.slice(4), data);
  } else {
    state[section] = data;
    dirty.add(section);
  }
}

function applyLog(name, data) {
  const list = $(name);
  if (!list) return;
  const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  const filter = (filters[name] || "").toLowerCase();
  const item = (text) => { const li = lineItem(text); li.hidden = !!filter && !text.toLowerCase().includes(filter); return li; };
  if (data.lines) {
    list.replaceChildren(...data.lines.map(item));
  } else {
    for (let i = 0; i < data.drop && list.firstChild; i++) list.firstChild.remove();
    list.append(...data.add.map(item));
    while (list.childElementCount > 1000) list.firstChild.remove();
  }
  if (atEnd) list.scrollTop = list.scrollHeight;
}
function lineItem(text) { const li = document.createElement("li"); li.textContent = text; return li; }

// ---- a filter box over the shown log list; the list keeps its cap, the filter only hides lines
const filters = {};
function shownLog() { return document.querySelector("#pages > .log.shown"); }
function filterLog(list) {
  const filter = (filters[list.id] || "").toLowerCase();
  for (const li of list.children) li.hidden = !!filter && !li.textContent.toLowerCase().includes(filter);
}
$("logFilter").oninput = (e) => {
  const list = shownLog();
  if (!list) return;
  filters[list.id] = e.target.value;
  filterLog(list);
};

function render() {
  if (dirty.has("window")) renderWindow();
  // The view shows this viewer's selection marks.
  const marks = JSON.stringify(state.window && state.window.marks);
  if (marks !== state.drawnMarks) { state.drawnMarks = marks; dirty.add("view"); }
  if (dirty.has("view")) drawView();
  if (dirty.has("ports")) renderPorts();
  if (dirty.has("status")) renderStatus();
  if (dirty.has("details")) renderDetails();
  dirty.clear();
}

// ---- window
function renderWindow() {
  const w = state.window;
  if (!w) return;
  document.title = w.caption;
  // Screen readers read the page in the language the viewer reads it in (as the server names it).
  document.documentElement.lang = w.shownLanguage === "pol" ? "pl" : "en";
  $("caption").textContent = w.caption + (w.serviceMode ? " \u2013 SERWIS" : "");
  // The service mode is the server's, whoever opened it.
  $("serviceInfo").hidden = !w.serviceMode || !w.service.from;
  $("serviceInfo").textContent = `tryb serwisowy włączony z ${w.service.from} o ${w.service.at.slice(11, 16)}`;
  // Until the page has asked for its kept view, the server's fresh view must not replace it.
  if (restored) keepView(w);
  $("masterBanner").hidden = !w.masterPasswordDefault;
  document.body.classList.toggle("service", w.serviceMode);
  for (const [name, b] of Object.entries(w.buttons)) {
    const el = $(name);
    if (!el) continue;
    el.disabled = !b.enabled || !w.enabled;
    el.title = b.hint;
    if (b.caption) el.textContent = b.caption;
  }
  const sel = $("UserToDo");
  // The names change with the viewer's language.
  const kinds = JSON.stringify(w.userToDo.items);
  if (sel.dataset.key !== kinds) {
    sel.dataset.key = kinds;
    sel.replaceChildren(new Option(w.userToDo.text, "-1"), ...w.userToDo.items.map((t, i) => new Option(t, String(i))));
  }
  sel.options[0].text = w.userToDo.index < 0 ? w.userToDo.text : "";
  sel.value = String(w.userToDo.index);
  sel.disabled = !w.userToDo.enabled || !w.enabled;

  tabs($("groupTabs"), w.tabs.map((t) => ({ caption: t.caption, visible: t.visible, value: t.tag })), w.selectedTab,
       (v) => command("TabControl1", { tab: v }));
  tabs($("pageTabs"), w.pages.map((c, i) => ({ caption: c, visible: true, value: i })), w.page,
       (v) => command("TabControl2", { page: v }));
  for (const el of $("pages").children) {
    const page = Number(el.dataset.page);
    el.classList.toggle("shown", page === w.page && (page !== 2 || w.reportAvailable));
  }
  const log = shownLog();
  $("logFilter").hidden = !log;
  if (log && $("logFilter").dataset.list !== log.id) {
    $("logFilter").dataset.list = log.id;
    $("logFilter").value = filters[log.id] || "";
  }
  if (w.page === 2 && w.reportShows !== state.reportShows) {
    state.reportShows = w.reportShows;
    $("report").src = `report?n=${w.reportShows}&viewer=${viewer}`;
  }
  renderMenu(w.mainMenu);
  renderDialogs(w);
  // The stored width counts once the splitter was moved; the default (330) would leave the
  // tiles in one column, so the group area then takes its share of the page.
  if (state.groupsWidth === undefined && w.widthGroups > 330) setGroupsWidth(w.widthGroups);
}

// ---- the splitter between the group tabs and the pages (Splitter2): dragging it stores the
// width as WidthGroups; whatever width the group area gets, the tiles re-flow to it.
function setGroupsWidth(px) {
  state.groupsWidth = px;
  $("work").style.setProperty("--groups-width", px + "px");
}
$("Splitter2").onpointerdown = (e) => {
  const bar = e.target;
  bar.setPointerCapture(e.pointerId);
  const left = $("left").getBoundingClientRect().left;
  const width = (ev) => Math.max(200, Math.min(Math.round(ev.clientX - left), window.innerWidth - 200));
  bar.onpointermove = (ev) => setGroupsWidth(width(ev));
  bar.onpointerup = (ev) => {
    bar.onpointermove = bar.onpointerup = null;
    command("Splitter2", { width: width(ev) });
  };
};
// One report in flight at a time: the requests of a splitter drag could otherwise arrive out of
// order and leave the server with a width the page no longer has.
let reportedWidth = 0;
let reportingWidth = false;
async function reportWidth() {
  if (reportingWidth) return;
  reportingWidth = true;
  try {
    for (let width = $("scroll").clientWidth; width > 0 && width !== reportedWidth; width = $("scroll").clientWidth) {
      reportedWidth = width;
      await command("viewWidth", { width });
    }
  } finally {
    reportingWidth = false;
  }
}
new ResizeObserver(reportWidth).observe($("scroll"));

function tabs(box, items, active, choose) {
  const key = JSON.stringify(items) + active;
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  box.replaceChildren(...items.filter((t) => t.visible).map((t) => {
    const b = document.createElement("button");
    b.textContent = t.caption;
    b.setAttribute("role", "tab");
    if (t.value === active) b.classList.add("active");
    b.onclick = () => choose(t.value);
    return b;
  }));
}

const menuCommands = {
  Serwis: () => command("Serwis"), Zmienahas1: () => command("Zmienahas1"),
  Liniedodatkowe1: () => command("Liniedodatkowe1"), Oprogramie1: () => command("Oprogramie1"),
  Vkthelp1: () => window.open("help.html", "_blank", "noopener"),
  wwwHZ1: () => { if (state.window.links.web) window.open(state.window.links.web, "_blank", "noopener"); },
  Kontaktzautorem1: () => { if (state.window.links.mail) location.href = state.window.links.mail; },
  Language: (item) => command("Language", { code: item.caption }),
  Kasujhistorie1: () => command("Kasujhistorie1"), Raport1: () => command("Raport1"),
  CzarnaSkrzynka1: () => command("CzarnaSkrzynka1"), Terminal1: () => command("Terminal1"),
  ProgramKind: (item) => command("ProgramKind", { tag: item.tag }),
  DeleteKind: (item) => command("DeleteKind", { tag: item.tag }),
  mmiPlikioglne1: (item) => command("FileSet", { tag: item.tag }), mmiTestVehicle: (item) => command("FileSet", { tag: item.tag }),
  Plikigrupowe1: (item) => command("FileSet", { tag: item.tag }), Plikigrupowetestowe1: (item) => command("FileSet", { tag: item.tag }),
  mmiPlikipojazdowe1: (item) => command("FileSet", { tag: item.tag }),
};

function menuList(items, close) {
  const ul = document.createElement("ul");
  ul.className = "popup";
  ul.setAttribute("role", "menu");
  for (const item of items) {
    if (!item.visible) continue;
    const li = document.createElement("li");
    li.textContent = item.caption.replace("&&", "&");
    li.dataset.name = item.name;
    li.tabIndex = -1;
    li.setAttribute("role", item.checked ? "menuitemcheckbox" : "menuitem");
    if (item.checked) li.setAttribute("aria-checked", "true");
    if (!item.enabled) { li.classList.add("disabled"); li.setAttribute("aria-disabled", "true"); }
    if (item.checked) li.classList.add("checked");
    if (item.items) {
      li.classList.add("sub");
      li.setAttribute("aria-haspopup", "menu");
      li.append(menuList(item.items, close));
    } else {
      li.onclick = (e) => { e.stopPropagation(); close(); (menuCommands[item.name] || (() => {}))(item); };
    }
    ul.append(li);
  }
  return ul;
}

// Arrows move through a menu, right opens a sub-menu and left closes it, Enter chooses, Esc
// closes the menu and gives the focus back to where it came from.
const ownItems = (ul) => [...ul.children].filter((li) => li.tagName === "LI");
function focusItem(ul, index) {
  const items = ownItems(ul);
  if (!items.length) return;
  items[(index + items.length) % items.length].focus();
}
function menuKeys(e, back) {
  const li = e.target.closest("li");
  if (!li) return;
  const ul = li.parentElement, items = ownItems(ul), at = items.indexOf(li);
  const sub = li.querySelector(":scope > .popup");
  switch (e.key) {
    case "ArrowDown": focusItem(ul, at + 1); break;
    case "ArrowUp": focusItem(ul, at - 1); break;
    case "ArrowRight": if (sub && !li.classList.contains("disabled")) { li.classList.add("open"); focusItem(sub, 0); } break;
    case "ArrowLeft": {
      const parent = ul.parentElement.closest("li");
      if (parent) { parent.classList.remove("open"); parent.focus(); }
      break;
    }
    case "Enter": case " ":
      if (li.classList.contains("disabled")) break;
      if (sub) { li.classList.add("open"); focusItem(sub, 0); } else li.click();
      break;
    case "Escape": case "Tab": closePopups(); if (e.key === "Escape" && back) back.focus(); if (e.key === "Tab") return; break;
    default: return;
  }
  e.preventDefault();
  e.stopPropagation();
}

function renderMenu(menu) {
  const key = JSON.stringify(menu);
  const nav = $("menu");
  if (nav.dataset.key === key) return;
  nav.dataset.key = key;
  nav.replaceChildren(...menu.map((top) => {
    const box = document.createElement("div");
    box.className = "top";
    const b = document.createElement("button");
    b.textContent = top.caption;
    b.dataset.name = top.name;
    const list = menuList(top.items || [], () => (list.hidden = true));
    list.hidden = true;
    b.setAttribute("aria-haspopup", "menu");
    b.onclick = (e) => { e.stopPropagation(); closePopups(); list.hidden = false; if (e.detail === 0) focusItem(list, 0); };
    b.onkeydown = (e) => {
      if (e.key !== "ArrowDown") return;
      e.preventDefault();
      closePopups();
      list.hidden = false;
      focusItem(list, 0);
    };
    list.onkeydown = (e) => menuKeys(e, b);
    box.append(b, list);
    return box;
  }));
}
function closePopups() {
  // Only the menus' own lists: a sub-menu shows by its item's hover or open mark, and hiding it
  // here would leave it out of reach until the menu is drawn anew.
  for (const p of document.querySelectorAll("#menu .top > .popup")) p.hidden = true;
  for (const li of document.querySelectorAll(".popup li.open")) li.classList.remove("open");
  $("context").hidden = true;
}
document.addEventListener("click", closePopups);

// ---- dialogs
function show(id, on) { $(id).hidden = !on; }
function renderDialogs(w) {
  const pw = w.password, cd = w.countdown, ab = w.about, msg = w.messages[0];
  show("passwordDlg", pw.visible && !msg);
  if (pw.visible) {
    const label = $("passwordLabel");
    if (label.textContent !== pw.label || state.pwMode !== pw.mode) {
      label.textContent = pw.label;
      if (!pw.keep) $("passwordEntry").value = "";
      state.pwMode = pw.mode;
    }
    if (!msg) $("passwordEntry").focus();
  }
  show("countdownDlg", cd.visible && !msg);
  $("countdownCaption").textContent = cd.caption;
  $("countdownDlg").style.borderTop = "6px solid " + cd.color;
  $("countdownLabel").textContent = cd.labelVisible ? cd.label : "";
  $("OKRightYes").hidden = !cd.yes; $("OKRightNo").hidden = !cd.no; $("OKRightCancel").hidden = !cd.cancel;
  show("aboutDlg", ab.visible && !msg);
  $("aboutCaption").textContent = ab.caption; $("aboutProduct").textContent = ab.product;
  $("aboutVersion").textContent = ab.version; $("aboutCopyright").textContent = ab.copyright;
  show("messageDlg", !!msg);
  if (msg) {
    $("messageCaption").textContent = msg.caption;
    $("messageText").textContent = msg.text;
    $("messageDlg").dataset.id = msg.id;
    $("messageDlg").classList.toggle("error", msg.icon === "error");
  }
  $("passwordFrom").textContent = pw.from ? `otwarte z ${pw.from}` : "";
  const open = !!(pw.visible || cd.visible || ab.visible || msg);
  $("overlay").hidden = !open;
  const dialog = openDialog();
  if (dialog && !dialog.contains(document.activeElement)) {
    const first = dialog === $("passwordDlg") ? $("passwordEntry") : defaultButton(dialog);
    if (first) first.focus();
  }
}
function openDialog() { return [...document.querySelectorAll("#overlay .dialog")].find((d) => !d.hidden) || null; }
function defaultButton(dialog) { return [...dialog.querySelectorAll(".row button")].find((b) => !b.hidden) || null; }
// Esc answers as the dialog's cancel: the message and the about box close, the close question
// is cancelled (or answered No where there is no Cancel).
const cancels = { passwordDlg: "passwordCancel", countdownDlg: "OKRightCancel", aboutDlg: "aboutOk", messageDlg: "messageOk" };
document.addEventListener("keydown", (e) => {
  const dialog = openDialog();
  if (!dialog) return;
  if (e.key === "Escape") {
    let cancel = $(cancels[dialog.id]);
    if (dialog.id === "countdownDlg" && cancel.hidden) cancel = $("OKRightNo");
    if (cancel && !cancel.hidden) cancel.click();
    e.preventDefault();
  } else if (e.key === "Enter" && e.target.tagName !== "BUTTON" && dialog.id !== "passwordDlg") {
    const ok = defaultButton(dialog);
    if (ok) ok.click();
    e.preventDefault();
  } else if (e.key === "Tab") {
    // The focus stays in the dialog while it is open.
    const stops = [...dialog.querySelectorAll("input, button")].filter((el) => !el.hidden && !el.disabled);
    const at = stops.indexOf(document.activeElement);
    const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : (at + 1) % stops.length;
    stops[next].focus();
    e.preventDefault();
  }
});
$("passwordOk").onclick = async () => {
  const answer = await command("password", { entry: $("passwordEntry").value });
  if (answer.error === "wait") $("passwordLabel").textContent = `Za dużo prób; spróbuj ponownie za ${answer.retryAfter} s.`;
};
$("passwordEntry").onkeydown = (e) => {
  if (e.key === "Enter") $("passwordOk").click();
};
$("passwordCancel").onclick = () => command("passwordCancel");
$("OKRightYes").onclick = () => command("OKRightYes");
$("OKRightNo").onclick = () => command("OKRightNo");
$("OKRightCancel").onclick = () => command("OKRightCancel");
$("aboutOk").onclick = () => command("aboutClose");
$("messageOk").onclick = () => command("message", { id: Number($("messageDlg").dataset.id) });

// ---- buttons; their hints show in status panel 0 while the mouse is over them
for (const el of document.querySelectorAll("#buttons .cmd, #UserToDo")) {
  el.onmouseenter = () => { statusHint = el.title; renderStatus(); };
  el.onmouseleave = () => { statusHint = ""; renderStatus(); };
}
for (const name of ["SpeedButton1", "SpeedButton2", "Programowanie", "Kasowanie", "PobierzButton", "RaportVKTButton", "FindNewFileButton"])
  $(name).onclick = () => command(name);
$("UserToDo").onchange = (e) => command("UserToDo", { index: Number(e.target.value) });
$("SpeedImportRapButton").onclick = () => $("importFiles").click();
$("importFiles").onchange = async (e) => {
  const form = new FormData();
  for (const f of e.target.files) form.append("files", f, f.name);
  e.target.value = "";
  let answer = null;
  try {
    const res = await fetch("api/import", { method: "POST", headers, body: form });
    answer = await res.json().catch(() => null);
    if (res.status === 413) answer = { ok: false, tooLarge: true };
  } catch (err) { /* shown below */ }
  if (!answer) return notice("Nie udało się wysłać plików.", true);
  if (answer.tooLarge) return notice("Pliki są za duże do wysłania naraz.", true);
  const parts = [];
  if (answer.ok) parts.push(`Przyjęto do importu plików: ${answer.stored}.`);
  else if (!answer.refused) parts.push("Import nie przyjmuje teraz plików (wymaga trybu serwisowego).");
  else parts.push("Import nie przyjął plików.");
  if (answer.refused && answer.refused.length) parts.push("Odrzucone: " + answer.refused.join(", ") + ".");
  if (answer.problems && answer.problems.length) parts.push(answer.problems.join(" "));
  notice(parts.join(" "), !answer.ok || (answer.refused && answer.refused.length > 0) || (answer.problems && answer.problems.length > 0));
};

// ---- group view
const colour = (n) => "#" + n.toString(16).padStart(6, "0");
function drawView() {
  const v = state.view;
  const canvas = $("view");
  if (!v) return;
  if (canvas.width !== v.width) canvas.width = v.width;
  if (canvas.height !== Math.max(v.height, 1)) canvas.height = Math.max(v.height, 1);
  const g = canvas.getContext("2d");
  g.fillStyle = "#fff";
  g.fillRect(0, 0, canvas.width, canvas.height);
  // The server draws each tile at its slot in the view's layout; this page's own width places
  // the slot elsewhere, and the tile moves there.
  // A selection mark shows on the tiles this viewer's own clicks marked.
  const mine = v.tab + ":";
  const marks = new Set(((state.window && state.window.marks) || []).map((m) => m.group + "/" + m.address));
  const marked = new Set((state.lists[v.tab] || []).filter((t) => marks.has(t.group + "/" + t.address)).map((t) => t.slot));
  for (const [key, ops] of state.tiles) {
    if (!key.startsWith(mine)) continue;
    const slot = Number(key.slice(mine.length));
    const own = slotPlace(v, v.viewWidth, slot), drawn = slotPlace(v, v.drawnWidth, slot);
    g.setTransform(1, 0, 0, 1, own.left - drawn.left, own.top - drawn.top);
    for (const op of ops) if (op[0] !== "S" || marked.has(slot)) replay(g, op);
  }
  g.setTransform(1, 0, 0, 1, 0, 0);
  renderTileList(v.tab);
}
// The top left of a slot's tile in a layout of the given width.
function slotPlace(v, width, slot) {
  const columns = Math.max(1, Math.floor((width - 20) / (v.tileWidth + 2)));
  return { left: (slot % columns) * (v.tileWidth + 2) + 2, top: Math.floor(slot / columns) * (v.tileHeight + 2) + 2 };
}

// The tiles as a list of text: out of sight, but found by the browser's search and read by
// screen readers; from the keyboard, Enter selects the bus and the menu key opens its menu.
function tileText(t) {
  const where = t.inRange ? (t.alarm ? "w zasięgu, alarm" : "w zasięgu") : "poza zasięgiem";
  return `Autobus ${t.number || "---"}, grupa ${t.group}, adres ${t.address}, ${where}`;
}
function renderTileList(tab) {
  const list = state.lists[tab] || [];
  const box = $("tileList");
  const key = tab + JSON.stringify(list);
  if (box.dataset.key === key) return;
  box.dataset.key = key;
  // The items stay where they are and only change their text, so the focus stays put.
  while (box.childElementCount > list.length) box.lastChild.remove();
  while (box.childElementCount < list.length) box.append(tileItem());
  list.forEach((t, i) => {
    const b = box.children[i].firstChild;
    b.textContent = tileText(t);
    b.dataset.slot = t.slot;
    b.dataset.group = t.group;
    b.dataset.address = t.address;
  });
}
function tileItem() {
  const li = document.createElement("li");
  const b = document.createElement("button");
  // The bus and the slot it had: the server finds the bus where it is now.
  const where = () => ({ slot: Number(b.dataset.slot), group: Number(b.dataset.group), address: Number(b.dataset.address) });
  b.onclick = () => command("click", Object.assign({ tab: state.view.tab }, where()));
  b.onkeydown = (e) => {
    if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      e.preventDefault();
      const r = b.getBoundingClientRect();
      openContext(where(), r.left, r.bottom);
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = e.key === "ArrowDown" ? li.nextElementSibling : li.previousElementSibling;
      if (next) next.firstChild.focus();
    }
  };
  li.append(b);
  return li;
}
// Rectangles and fills cover x1 .. x2-1; lines leave out their end point.
function replay(g, op) {
  switch (op[0]) {
    case "R": {
      const [, x1, y1, x2, y2, pen, brush, pw] = op;
      g.fillStyle = colour(brush);
      g.fillRect(x1, y1, x2 - x1, y2 - y1);
      g.strokeStyle = colour(pen);
      g.lineWidth = pw;
      g.strokeRect(x1 + 0.5, y1 + 0.5, x2 - x1 - 1, y2 - y1 - 1);
      break;
    }
    case "F": case "S": g.fillStyle = colour(op[5]); g.fillRect(op[1], op[2], op[3] - op[1], op[4] - op[2]); break;
    case "L": {
      const [, x1, y1, x2, y2, pen, pw] = op;
      g.strokeStyle = colour(pen);
      g.lineWidth = pw;
      g.beginPath();
      g.moveTo(x1 + 0.5, y1 + 0.5);
      g.lineTo(x2 + 0.5, y2 + 0.5);
      g.stroke();
      break;
    }
    case "T": {
      const [, x, y, text, size, bold, pen] = op;
      // The window's smallest labels (5 pt) stay readable at 100 %.
      g.font = `${bold ? "bold " : ""}${Math.max(9, Math.round((size * 4) / 3))}px Arial, sans-serif`;
      g.textBaseline = "top";
      g.fillStyle = colour(pen);
      g.fillText(text, x, y);
      break;
    }
    case "P": { const img = pictures[op[1]]; if (img && img.complete) g.drawImage(img, op[2], op[3]); break; }
  }
}
function viewPoint(e) {
  const r = $("view").getBoundingClientRect();
  return { x: Math.floor(e.clientX - r.left), y: Math.floor(e.clientY - r.top) };
}
$("view").onclick = (e) => { const p = viewPoint(e); command("click", { tab: state.view.tab, x: p.x, y: p.y }); };
// The short beep of a right-click on the group area.
let audio = null;
function beep() {
  try {
    audio = audio || new AudioContext();
    const tone = audio.createOscillator(), gain = audio.createGain();
    tone.frequency.value = 880;
    gain.gain.value = 0.1;
    tone.connect(gain).connect(audio.destination);
    tone.start();
    tone.stop(audio.currentTime + 0.08);
  } catch (err) { /* no sound on this machine */ }
}
// The vehicle menu comes with the answer to the right-click, so it fits the bus just chosen.
async function openContext(where, left, top) {
  beep();
  const back = document.activeElement;
  const answer = await command("popup", Object.assign({ tab: state.view.tab }, where));
  if (!answer.contextMenu) return;
  const menu = $("context");
  menu.replaceChildren(...menuList(answer.contextMenu, closePopups).children);
  menu.style.left = Math.min(left, window.innerWidth - 200) + "px";
  menu.style.top = Math.min(top, window.innerHeight - 200) + "px";
  menu.hidden = false;
  menu.onkeydown = (e) => menuKeys(e, back);
  focusItem(menu, 0);
}
$("view").oncontextmenu = (e) => {
  e.preventDefault();
  const p = viewPoint(e);
  openContext({ x: p.x, y: p.y }, e.clientX, e.clientY);
};
// Touch: a long press opens the vehicle menu.
let press = null;
$("view").addEventListener("pointerdown", (e) => {
  if (e.pointerType !== "touch") return;
  const p = viewPoint(e);
  press = { x: e.clientX, y: e.clientY, timer: setTimeout(() => {
    press.fired = true;
    openContext({ x: p.x, y: p.y }, e.clientX, e.clientY);
  }, 600) };
});
const endPress = (e) => {
  if (!press) return;
  if (e.type === "pointermove" && Math.hypot(e.clientX - press.x, e.clientY - press.y) < 10) return;
  clearTimeout(press.timer);
  if (press.fired && e.type === "pointerup") $("view").addEventListener("click", (c) => c.stopImmediatePropagation(), { capture: true, once: true });
  press = null;
};
for (const type of ["pointerup", "pointercancel", "pointermove"]) $("view").addEventListener(type, endPress);
let hoverSlot = null;
$("view").onmousemove = async (e) => {
  const v = state.view;
  const p = viewPoint(e);
  const hint = $("hint");
  hint.style.left = e.clientX + 14 + "px";
  hint.style.top = e.clientY + 14 + "px";
  const slot = slotAt(v, p.x, p.y);
  if (slot === hoverSlot) return;
  hoverSlot = slot;
  const answer = await command("hover", { tab: v.tab, x: p.x, y: p.y });
  if (hoverSlot !== slot) return;
  hint.textContent = answer.hint || "";
  setTimeout(() => { hint.hidden = hoverSlot !== slot || !answer.hint; }, 700);
  if (answer.status) statusHint = answer.status, renderStatus();
};
$("view").onmouseleave = () => { hoverSlot = null; $("hint").hidden = true; };
function slotAt(v, x, y) {
  const w = v.tileWidth, h = v.tileHeight;
  const columns = Math.max(1, Math.floor((v.viewWidth - 20) / (w + 2)));
  const c = Math.floor((x - 2) / (w + 2)), r = Math.floor((y - 2) / (h + 2));
  if (c < 0 || r < 0 || c >= columns || x - 2 - c * (w + 2) > w || y - 2 - r * (h + 2) > h) return null;
  return r * columns + c;
}

// ---- ports, status bar, details
function renderPorts() {
  const box = $("ports");
  const visible = state.ports.filter((p) => p.visible);
  if (box.childElementCount !== visible.length) {
    box.replaceChildren(...visible.map(() => {
      const d = document.createElement("div");
      d.className = "port";
      d.innerHTML = '<span class="lamp send"></span><span class="lamp line"></span><span class="caption"></span>' +
        '<span class="title"></span><span class="status"></span><progress max="100"></progress>';
      return d;
    }));
  }
  visible.forEach((p, i) => {
    const d = box.children[i];
    d.querySelector(".send").style.background = p.send;
    d.querySelector(".line").style.background = p.line;
    d.querySelector(".caption").textContent = p.caption;
    d.querySelector(".title").textContent = p.title;
    const s = d.querySelector(".status");
    s.textContent = p.status;
    s.style.top = p.statusTop + "px";
    const bar = d.querySelector("progress");
    bar.hidden = !p.progressVisible;
    bar.value = p.progress;
  });
}

let statusHint = null;
function renderStatus() {
  const box = $("status");
  if (box.childElementCount !== state.status.length + 1) {
    box.replaceChildren(...state.status.map(() => document.createElement("div")), document.createElement("div"));
    box.lastChild.title = "Nie zdefiniowany";
    box.lastChild.className = "rest";
  }
  state.status.forEach((p, i) => {
    const d = box.children[i];
    d.textContent = i === 0 && statusHint !== null ? statusHint : p.text;
    d.title = p.hint;
    d.style.width = p.width < 0 ? "" : p.width + "px";
    d.classList.toggle("rest", p.width < 0);
    d.style.background = p.colour || "";
  });
}

function renderDetails() {
  const d = state.details;
  $("infoCaption").textContent = d.caption;
  const grid = $("infoGrid");
  if (grid.rows.length !== d.cells.length)
    grid.replaceChildren(...d.cells.map((row) => { const tr = document.createElement("tr"); for (const _ of row) tr.append(document.createElement("td")); return tr; }));
  d.cells.forEach((row, r) => row.forEach((text, c) => { grid.rows[r].cells[c].textContent = text; }));
}

// ---- start: the splash for a moment, then the live window
$("splashTitle").textContent = document.title;
$("splash").hidden = sessionStorage.getItem("splashShown") === "1";
sessionStorage.setItem("splashShown", "1");
setTimeout(() => { $("splash").hidden = true; }, 1500);
poll();

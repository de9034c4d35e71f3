// The operator console: draws what the server's window model holds and sends the operator's
// clicks back as commands. Nothing is decided here; the server checks every command.
"use strict";

const token = document.querySelector('meta[name="vkt-token"]').content;
const $ = (id) => document.getElementById(id);
const state = { id: 0, window: null, view: null, tiles: new Map(), logs: {}, status: [], ports: [], details: null };
const pictures = {};
for (const [name, file] of [["busik1", "busik1.svg"], ["busik2", "busik2.svg"], ["ImageXOR", "imagexor.svg"]]) {
  const img = new Image();
  img.onload = () => drawView();
  img.src = file;
  pictures[name] = img;
}

async function command(cmd, args = {}) {
  const res = await fetch("api/command", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-VKT-Token": token },
    body: JSON.stringify(Object.assign({ cmd }, args)),
  });
  if (res.status === 401) location.href = "login";
  return res.ok ? res.json() : { ok: false };
}

// ---- the feed
async function poll() {
  for (;;) {
    try {
      const res = await fetch(`api/events?since=${state.id}&timeout=4`, { headers: { "X-VKT-Token": token } });
      if (res.status === 401) { location.href = "login"; return; }
      if (!res.ok) throw new Error(res.status);
      const answer = await res.json();
      if (answer.busy) { await sleep(1000); continue; }
      if (answer.reset) { state.tiles.clear(); state.logs = {}; for (const l of document.querySelectorAll(".log")) l.replaceChildren(); }
      for (const e of answer.events) apply(e.s, e.d);
      state.id = answer.id;
      render();
    } catch (err) {
      document.body.classList.add("offline");
      await sleep(2000);
    }
  }
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const dirty = new Set();
function apply(section, data) {
  if (section === "forget") {
    if (data === "tile:") state.tiles.clear();
    dirty.add("view");
  } else if (section.startsWith("tile:")) {
    const slot = Number(section.slice(5));
    if (data === null) state.tiles.delete(slot); else state.tiles.set(slot, data);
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
  if (data.lines) {
    list.replaceChildren(...data.lines.map(lineItem));
  } else {
    for (let i = 0; i < data.drop && list.firstChild; i++) list.firstChild.remove();
    list.append(...data.add.map(lineItem));
    while (list.childElementCount > 1000) list.firstChild.remove();
  }
  if (atEnd) list.scrollTop = list.scrollHeight;
}
function lineItem(text) { const li = document.createElement("li"); li.textContent = text; return li; }

function render() {
  if (dirty.has("window")) renderWindow();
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
  $("caption").textContent = w.caption + (w.serviceMode ? " \u2013 SERWIS" : "");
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
  if (sel.options.length !== w.userToDo.items.length + 1) {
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
  if (w.page === 2 && w.reportShows !== state.reportShows) {
    state.reportShows = w.reportShows;
    $("report").src = "report?n=" + w.reportShows;
  }
  renderMenu(w.mainMenu);
  renderDialogs(w);
  if (state.groupsWidth === undefined && w.widthGroups > 0) setGroupsWidth(w.widthGroups);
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
let reportedWidth = 0;
new ResizeObserver(() => {
  const width = $("scroll").clientWidth;
  if (width > 0 && width !== reportedWidth) {
    reportedWidth = width;
    command("viewWidth", { width });
  }
}).observe($("scroll"));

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
  for (const item of items) {
    if (!item.visible) continue;
    const li = document.createElement("li");
    li.textContent = item.caption.replace("&&", "&");
    li.dataset.name = item.name;
    if (!item.enabled) li.classList.add("disabled");
    if (item.checked) li.classList.add("checked");
    if (item.items) {
      li.classList.add("sub");
      li.append(menuList(item.items, close));
    } else {
      li.onclick = (e) => { e.stopPropagation(); close(); (menuCommands[item.name] || (() => {}))(item); };
    }
    ul.append(li);
  }
  return ul;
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
    b.onclick = (e) => { e.stopPropagation(); closePopups(); list.hidden = false; };
    box.append(b, list);
    return box;
  }));
}
function closePopups() { for (const p of document.querySelectorAll("#menu .popup")) p.hidden = true; $("context").hidden = true; }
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
  $("overlay").hidden = !(pw.visible || cd.visible || ab.visible || msg);
}
$("passwordOk").onclick = async () => {
  const answer = await command("password", { entry: $("passwordEntry").value });
  if (answer.error === "wait") $("passwordLabel").textContent = `Za dużo prób; spróbuj ponownie za ${answer.retryAfter} s.`;
};
$("passwordEntry").onkeydown = (e) => {
  if (e.key === "Enter") $("passwordOk").click();
  if (e.key === "Escape") $("passwordCancel").click();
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
  await fetch("api/import", { method: "POST", headers: { "X-VKT-Token": token }, body: form });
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
  for (const ops of state.tiles.values()) for (const op of ops) replay(g, op);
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
    case "F": g.fillStyle = colour(op[5]); g.fillRect(op[1], op[2], op[3] - op[1], op[4] - op[2]); break;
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
      g.font = `${bold ? "bold " : ""}${Math.round((size * 4) / 3)}px Arial, sans-serif`;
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
$("view").oncontextmenu = async (e) => {
  e.preventDefault();
  beep();
  const p = viewPoint(e);
  await command("popup", { tab: state.view.tab, x: p.x, y: p.y });
  const menu = $("context");
  menu.replaceChildren(...menuList(state.window.contextMenu, closePopups).children);
  menu.style.left = e.clientX + "px";
  menu.style.top = e.clientY + "px";
  menu.hidden = false;
};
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

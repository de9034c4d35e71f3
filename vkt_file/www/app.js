// Draws the synchroniser's window from its event feed and sends the buttons back.
"use strict";

let lastId = 0;
let keep = 100;
const memo = document.getElementById("MemoLog");

function setGauge(id, value) {
  const bar = document.getElementById(id);
  bar.style.width = value + "%";
  bar.nextElementSibling.textContent = value + "%";
}

function drawView(v) {
  document.title = v.caption;
  document.getElementById("caption").textContent = v.caption;
  document.getElementById("btnStart").disabled = !v.startEnabled;
  document.getElementById("btnStop").disabled = !v.stopEnabled;
  document.getElementById("btnSyncNow").disabled = !v.syncNowEnabled;
  setGauge("CGauge1", v.gauge1);
  setGauge("CGauge2", v.gauge2);
  document.getElementById("lblStatus").textContent = v.status;
  document.getElementById("lblStatus2").textContent = v.status2;
  document.getElementById("countdown").textContent = v.started ? "" + v.countdown + " s" : "";
  const tray = document.getElementById("tray");
  tray.title = v.trayHint;
  tray.classList.toggle("animated", v.trayAnimated);
  document.querySelectorAll("#StatBar span").forEach((span, i) => { span.textContent = v.statBar[i]; });
}

function addLines(lines, reset) {
  const atBottom = memo.scrollTop + memo.clientHeight >= memo.scrollHeight - 4;
  if (reset) memo.textContent = "";
  for (const line of lines) {
    memo.appendChild(document.createTextNode(line.replace(/\r\n$/, "\n") + "\n"));
  }
  while (memo.childNodes.length > keep) memo.removeChild(memo.firstChild);
  if (atBottom) memo.scrollTop = memo.scrollHeight;
}

async function poll() {
  for (;;) {
    try {
      const res = await fetch(`/api/events?since=${lastId}&timeout=4`, { cache: "no-store" });
      if (!res.ok) throw new Error(res.status);
      const e = await res.json();
      document.getElementById("offline").hidden = true;
      keep = e.keep;
      if (e.id < lastId) lastId = 0;  // the program was restarted
      if (e.view) drawView(e.view);
      if (e.log.length || e.reset) addLines(e.log, e.reset);
      lastId = e.id;
    } catch (err) {
      document.getElementById("offline").hidden = false;
      await new Promise((r) => setTimeout(r, 2000));
    }
  }
}

document.querySelectorAll("button[data-command]").forEach((button) => {
  button.addEventListener("click", async () => {
    button.disabled = true;
    await fetch(`/api/${button.dataset.command}`, {
      method: "POST",
      headers: { "X-Requested-With": "vkt_file" },
    }).catch(() => {});
  });
});

poll();

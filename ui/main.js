// The page's behaviour. It reaches the program only through the bridge object the shell puts
// into the page before this script runs. Every text that comes from a document, the file
// system or the network is inserted as text, never as markup.
"use strict";

(function () {
  const bridge = window.__QM__;
  const invoke = bridge.invoke;

  const EXT = ["indd", "indt", "idml"];
  const REFRESH_MS = 6 * 60 * 60 * 1000;
  const OS_NAMES = { macos: "macOS", windows: "Windows" };
  const PLACEHOLDERS = {
    bug: "What did you do, what did you expect, and what happened? Mention the file type and page count.",
    idea: "What would you like the app to do, and what would it help you with?",
    general: "Anything on your mind about the app.",
  };

  let converting = 0;
  // Each batch is one conversion run, under a name no other batch has (a random start, so a page
  // loaded anew names its batches afresh): a file of the batch never replaces what an earlier
  // file of it wrote.
  const RUN_PREFIX = Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(16)).join("-");
  let batches = 0;
  let installing = false;
  let updateDismissed = null;

  const $ = (id) => document.getElementById(id);

  function errMessage(e) {
    if (e && typeof e === "object" && "message" in e) return String(e.message);
    return String(e);
  }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  // ---- conversions ----

  function extensionOf(path) {
    const dot = path.lastIndexOf(".");
    return (dot < 0 ? path : path.slice(dot + 1)).toLowerCase();
  }

  function addRow(path) {
    const list = $("results");
    const empty = list.querySelector("li.empty");
    if (empty) empty.remove();
    const row = el("li");
    row.appendChild(el("div", "path", path));
    const status = el("div", "status run", "Converting…");
    row.appendChild(status);
    list.insertBefore(row, list.firstChild);
    return { row, status };
  }

  function setStatus(status, kind, text) {
    status.className = "status " + kind;
    status.textContent = text;
  }

  function render(row, status, res) {
    const diagnostics = Array.isArray(res.diagnostics) ? res.diagnostics : [];
    const notes = Array.isArray(res.notes) ? res.notes : [];
    const warn = diagnostics.filter((d) => d.level !== "info").length;
    let line = `${res.source} → ${res.output} (${res.pages} InDesign page(s), ${res.blocks} blocks, ${Math.round(res.bytes / 1024)} KB)`;
    if (warn !== 0) line += ` · ${warn} warning(s)`;
    setStatus(status, "ok", line);
    const all = notes
      .map((n) => ({ stage: "app", level: "info", code: "", message: n }))
      .concat(diagnostics);
    if (all.length > 0) {
      const details = el("details");
      details.appendChild(el("summary", null, `${all.length} diagnostic(s)`));
      for (const d of all) {
        details.appendChild(el("div", "diag " + d.level, `${d.stage} ${d.level} ${d.code} ${d.message}`));
      }
      row.appendChild(details);
    }
  }

  async function convertEach(path, run) {
    const { row, status } = addRow(path);
    if (!EXT.includes(extensionOf(path))) {
      setStatus(status, "err", "Not an .indd, .indt or .idml file");
      return;
    }
    try {
      const res = await invoke("convert", { request: { input: path, pageMode: $("pageMode").checked }, run });
      render(row, status, res);
    } catch (e) {
      setStatus(status, "err", errMessage(e));
    }
  }

  async function convertAll(paths) {
    if (installing) return;
    converting += 1;
    batches += 1;
    const run = `${RUN_PREFIX}-${batches}`;
    syncUpdateButton();
    try {
      for (const path of paths) await convertEach(String(path), run);
    } finally {
      converting -= 1;
      syncUpdateButton();
    }
  }

  async function pickFiles() {
    let chosen;
    try {
      chosen = await bridge.dialog.open({
        multiple: true,
        filters: [{ name: "InDesign documents", extensions: EXT }],
      });
    } catch (e) {
      console.warn("file dialog", errMessage(e));
      return;
    }
    if (chosen === null || chosen === undefined) return;
    convertAll(Array.isArray(chosen) ? chosen : [chosen]);
  }

  // ---- updates ----

  function syncUpdateButton() {
    const button = $("updateInstall");
    button.disabled = installing || converting > 0;
    button.title = converting > 0 ? "Available when the current conversion finishes" : "";
  }

  async function checkForUpdate() {
    if (installing) return;
    let info;
    try {
      info = await invoke("update_check");
    } catch (e) {
      console.warn("update check", errMessage(e));
      return;
    }
    const banner = $("update");
    if (info === null || info === undefined || info.version === updateDismissed) {
      banner.hidden = true;
      return;
    }
    const summary = $("updateSummary");
    summary.textContent = "";
    summary.appendChild(el("strong", null, `QuillMere Converter ${info.version} is available`));
    summary.appendChild(document.createTextNode(" "));
    summary.appendChild(el("span", "muted", `(you have ${info.current})`));
    if (info.notes) {
      $("updateNotes").textContent = info.notes;
      $("updateNotesBox").hidden = false;
    } else {
      $("updateNotes").textContent = "";
      $("updateNotesBox").hidden = true;
    }
    $("updateMessage").hidden = true;
    $("updateInstall").textContent = "Update and restart";
    banner.dataset.version = info.version;
    banner.hidden = false;
    syncUpdateButton();
  }

  function progressText(p) {
    if (p.event === "downloading") {
      if (p.total) return `Downloading… ${Math.floor((p.received / p.total) * 100)}%`;
      return `Downloading… ${Math.round(p.received / 1048576)} MB`;
    }
    if (p.event === "installing") return "Installing…";
    return null;
  }

  async function installUpdate() {
    if (installing || converting > 0) return;
    const button = $("updateInstall");
    const later = $("updateLater");
    const message = $("updateMessage");
    installing = true;
    syncUpdateButton();
    later.disabled = true;
    button.textContent = "Downloading…";
    message.hidden = true;
    const channel = new bridge.Channel();
    channel.onmessage = (p) => {
      const text = p && progressText(p);
      if (text !== null && text !== undefined) button.textContent = text;
    };
    try {
      await invoke("update_install", { onProgress: channel });
    } catch (e) {
      message.textContent = errMessage(e);
      message.classList.add("err");
      message.hidden = false;
      button.textContent = "Try again";
    } finally {
      installing = false;
      later.disabled = false;
      syncUpdateButton();
    }
  }

  function dismissUpdate() {
    const version = $("update").dataset.version;
    updateDismissed = version ? version : null;
    $("update").hidden = true;
  }

  // ---- feedback ----

  function osName(os) {
    return Object.prototype.hasOwnProperty.call(OS_NAMES, os) ? OS_NAMES[os] : os;
  }

  async function fillFeedbackInfo() {
    let line = "Sent with: QuillMere Converter";
    try {
      const info = await invoke("app_info");
      if (info && info.version) line += ` ${info.version}`;
      if (info && info.os) line += ` · ${osName(info.os)}`;
    } catch (e) {
      // the line without version and system
    }
    $("fbInfo").textContent = line;
  }

  function toggleFeedback() {
    const form = $("feedbackForm");
    form.hidden = !form.hidden;
    if (!form.hidden) {
      fillFeedbackInfo();
      $("fbStatus").hidden = true;
      $("fbMessage").focus();
    }
  }

  function updateCount() {
    $("fbCount").textContent = `${$("fbMessage").value.length} / 4000`;
  }

  function updatePlaceholder() {
    $("fbMessage").placeholder = PLACEHOLDERS[$("fbKind").value] || "";
  }

  function showFeedbackStatus(kind, text) {
    const status = $("fbStatus");
    status.className = "fb-status " + kind;
    status.textContent = text;
    status.hidden = false;
  }

  async function sendFeedback(event) {
    event.preventDefault();
    const send = $("fbSend");
    send.disabled = true;
    send.textContent = "Sending…";
    $("fbStatus").hidden = true;
    const ratingValue = $("fbRating").value;
    try {
      await invoke("feedback_send", {
        kind: $("fbKind").value,
        message: $("fbMessage").value,
        rating: ratingValue === "" ? null : Number(ratingValue),
        replyOk: $("fbReply").checked,
      });
      $("fbMessage").value = "";
      updateCount();
      $("fbRating").value = "";
      showFeedbackStatus("ok", "Thank you — your feedback was sent.");
    } catch (e) {
      showFeedbackStatus("err", errMessage(e));
    } finally {
      send.disabled = false;
      send.textContent = "Send";
    }
  }

  // ---- start ----

  async function showVersion() {
    try {
      const info = await invoke("app_info");
      if (info && info.version) $("appVersion").textContent = `QuillMere Converter ${info.version}`;
    } catch (e) {
      // the footer stays empty
    }
  }

  showVersion();

  $("pick").addEventListener("click", pickFiles);
  $("updateInstall").addEventListener("click", installUpdate);
  $("updateLater").addEventListener("click", dismissUpdate);
  $("pageModeHelpBtn").addEventListener("click", () => {
    const help = $("pageModeHelp");
    help.hidden = !help.hidden;
    $("pageModeHelpBtn").setAttribute("aria-expanded", help.hidden ? "false" : "true");
  });
  $("feedbackOpen").addEventListener("click", toggleFeedback);
  $("fbCancel").addEventListener("click", () => {
    $("feedbackForm").hidden = true;
  });
  $("fbMessage").addEventListener("input", updateCount);
  $("fbKind").addEventListener("change", updatePlaceholder);
  $("feedbackForm").addEventListener("submit", sendFeedback);
  updatePlaceholder();

  const drop = $("drop");
  bridge.event.listen("drag-enter", () => drop.classList.add("over"));
  bridge.event.listen("drag-leave", () => drop.classList.remove("over"));
  bridge.event.listen("drag-drop", (event) => {
    drop.classList.remove("over");
    const paths = event && event.payload && Array.isArray(event.payload.paths) ? event.payload.paths : [];
    convertAll(paths);
  });

  checkForUpdate();
  setInterval(checkForUpdate, REFRESH_MS);
})();

// The page in headless Chromium, served with the program's security policy, against a stand-in
// of the shell's bridge whose answers each test controls.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { join } from "node:path";

const require = createRequire(join(process.env.QM_NPM_DIR, "node_modules", "x.js"));
const { chromium } = require("playwright-core");

const UI = process.env.QM_UI_DIR;
const files = {
  "/index.html": ["text/html", readFileSync(join(UI, "index.html"))],
  "/main.js": ["text/javascript", readFileSync(join(UI, "main.js"))],
  "/style.css": ["text/css", readFileSync(join(UI, "style.css"))],
};
const digest = createHash("sha256").update(files["/main.js"][1]).digest("base64");
const CSP = `default-src 'self'; style-src 'self'; script-src 'self' 'sha256-${digest}'`;

let server, origin, browser;
let contexts = [];

afterEach(async () => {
  await Promise.all(contexts.map((c) => c.close()));
  contexts = [];
});

before(async () => {
  server = createServer((req, res) => {
    const file = files[req.url];
    if (!file) {
      res.writeHead(404).end();
      return;
    }
    const headers = { "Content-Type": file[0] };
    if (req.url === "/index.html") headers["Content-Security-Policy"] = CSP;
    res.writeHead(200, headers).end(file[1]);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: process.env.QM_CHROMIUM || "/usr/bin/chromium" });
});

after(async () => {
  await browser?.close();
  server?.close();
});

// Installed before the page's script: the bridge object the shell would inject. Commands named
// in `deferred` wait until the test answers them; the others answer from `answers`.
function standIn(config) {
  const stand = {
    calls: [],
    pending: [],
    listeners: {},
    channels: [],
    dialogOptions: [],
    dialogResult: config.dialogResult === undefined ? null : config.dialogResult,
    deferred: new Set(config.deferred || []),
    answers: Object.assign(
      {
        app_info: { ok: true, value: { app: "quillmere", os: "linux", version: "0.4.0" } },
        update_check: { ok: true, value: null },
        feedback_send: { ok: true, value: null },
      },
      config.answers || {}
    ),
    answer(index, ok, value) {
      const p = stand.pending[index];
      ok ? p.resolve(value) : p.reject(value);
    },
    emit(name, payload) {
      for (const fn of stand.listeners[name] || []) fn({ event: name, payload });
    },
  };
  class Channel {
    constructor() {
      this.onmessage = () => {};
      stand.channels.push(this);
    }
  }
  window.__stand = stand;
  window.__QM__ = {
    os: "linux",
    Channel,
    invoke(cmd, args) {
      stand.calls.push({ cmd, args: JSON.parse(JSON.stringify(args === undefined ? null : args, (k, v) => (v instanceof Channel ? "<channel>" : v))) });
      if (stand.deferred.has(cmd)) {
        return new Promise((resolve, reject) => stand.pending.push({ cmd, args, resolve, reject }));
      }
      const a = stand.answers[cmd];
      if (!a) return Promise.reject(`Command ${cmd} not found`);
      return a.ok ? Promise.resolve(a.value) : Promise.reject(a.value);
    },
    dialog: {
      open(options) {
        stand.dialogOptions.push(options);
        return Promise.resolve(stand.dialogResult);
      },
    },
    event: {
      listen(name, fn) {
        (stand.listeners[name] = stand.listeners[name] || []).push(fn);
        return Promise.resolve(() => {});
      },
    },
  };
}

async function openPage(config = {}, options = {}) {
  const context = await browser.newContext({ colorScheme: options.colorScheme || "light", viewport: { width: 720, height: 560 } });
  contexts.push(context);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    // The browser asks for a favicon the page does not have.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) errors.push(m.text());
  });
  if (options.clock) await page.clock.install();
  await page.addInitScript(standIn, config);
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__stand.calls.length > 0);
  page.errors = errors;
  return page;
}

const calls = (page, cmd) => page.evaluate((c) => window.__stand.calls.filter((x) => x.cmd === c), cmd);
const rows = (page) =>
  page.$$eval("#results li", (items) =>
    items.map((li) => ({
      cls: li.className,
      path: li.querySelector(".path")?.textContent,
      status: li.querySelector(".status")?.textContent,
      statusClass: li.querySelector(".status")?.className,
      summary: li.querySelector("details summary")?.textContent,
      open: li.querySelector("details")?.open,
      diags: [...li.querySelectorAll(".diag")].map((d) => [d.className, d.textContent]),
    }))
  );
const drop = (page, paths) => page.evaluate((p) => window.__stand.emit("drag-drop", { paths: p }), paths);

test("load: the first call asks app_info for the footer; texts and controls as shipped", async () => {
  const page = await openPage();
  assert.equal(await page.evaluate(() => window.__stand.calls[0].cmd), "app_info");
  await page.waitForFunction(() => document.getElementById("appVersion").textContent !== "");
  assert.equal(await page.textContent("#appVersion"), "QuillMere Converter 0.4.0");
  assert.equal(await page.title(), "QuillMere Converter");
  assert.equal((await calls(page, "update_check")).length, 1);
  assert.equal(await page.isHidden("#update"), true);
  assert.equal(await page.textContent("#results li.empty"), "No conversions yet.");
  assert.equal(await page.getAttribute("#fbMessage", "placeholder"), "Anything on your mind about the app.");
  assert.deepEqual(page.errors, []);
  const failing = await openPage({ answers: { app_info: { ok: false, value: { message: "no" } } } });
  await page.waitForTimeout(50);
  assert.equal(await failing.textContent("#appVersion"), "");
  await page.screenshot({ path: join(process.env.QM_NPM_DIR, "page.png") });
});

test("drops and picks: accepted and refused files, one after another, newest first", async () => {
  const page = await openPage({ deferred: ["convert"], dialogResult: "/picked/one.IDML" });
  await page.evaluate(() => window.__stand.emit("drag-enter", { paths: [] }));
  assert.equal(await page.getAttribute("#drop", "class"), "drop over");
  await page.evaluate(() => window.__stand.emit("drag-leave", null));
  assert.equal(await page.getAttribute("#drop", "class"), "drop");

  await drop(page, ["/d/a.indd", "/d/notes", "/d/pack.idml.zip", "/d/B.INDT"]);
  assert.deepEqual((await rows(page)).map((r) => [r.path, r.status, r.statusClass]), [["/d/a.indd", "Converting…", "status run"]]);
  assert.equal(await page.$("#results li.empty"), null);
  // Only the first file is sent until its answer arrives.
  assert.equal((await calls(page, "convert")).length, 1);
  await page.evaluate(() => window.__stand.answer(0, false, { message: "reading /d/a.indd: No such file or directory (os error 2)" }));
  await page.waitForFunction(() => window.__stand.pending.length === 2);
  assert.deepEqual((await rows(page)).map((r) => [r.path, r.status, r.statusClass]), [
    ["/d/B.INDT", "Converting…", "status run"],
    ["/d/pack.idml.zip", "Not an .indd, .indt or .idml file", "status err"],
    ["/d/notes", "Not an .indd, .indt or .idml file", "status err"],
    ["/d/a.indd", "reading /d/a.indd: No such file or directory (os error 2)", "status err"],
  ]);
  await page.evaluate(() => window.__stand.answer(1, false, "a plain rejection"));

  await page.click("#pick");
  await page.waitForFunction(() => window.__stand.pending.length === 3);
  assert.deepEqual(await page.evaluate(() => window.__stand.dialogOptions), [
    { multiple: true, filters: [{ name: "InDesign documents", extensions: ["indd", "indt", "idml"] }] },
  ]);
  const sent = (await calls(page, "convert")).map((c) => c.args);
  assert.deepEqual(
    sent.map((a) => a.request),
    [
      { input: "/d/a.indd", pageMode: false },
      { input: "/d/B.INDT", pageMode: false },
      { input: "/picked/one.IDML", pageMode: false },
    ]
  );
  // The files of one drop are one run, named alike; the pick is a run of its own.
  assert.deepEqual(sent.map((a) => Object.keys(a)), [["request", "run"], ["request", "run"], ["request", "run"]]);
  assert.equal(typeof sent[0].run, "string");
  assert.equal(sent[1].run, sent[0].run);
  assert.notEqual(sent[2].run, sent[0].run);
  assert.equal((await rows(page))[1].status, "a plain rejection");

  // A cancelled dialog starts nothing; a drop without paths adds no row.
  await page.evaluate(() => (window.__stand.dialogResult = null));
  await page.click("#pick");
  await drop(page, undefined);
  await page.waitForTimeout(50);
  assert.equal((await rows(page)).length, 5);
});

test("two drops in quick succession run side by side", async () => {
  const page = await openPage({ deferred: ["convert"] });
  await drop(page, ["/1/a.idml", "/1/b.idml"]);
  await drop(page, ["/2/c.idml"]);
  await page.waitForFunction(() => window.__stand.pending.length === 2);
  assert.deepEqual((await calls(page, "convert")).map((c) => c.args.request.input), ["/1/a.idml", "/2/c.idml"]);
  await page.evaluate(() => window.__stand.answer(0, false, "x"));
  await page.waitForFunction(() => window.__stand.pending.length === 3);
  assert.deepEqual((await rows(page)).map((r) => r.path), ["/1/b.idml", "/2/c.idml", "/1/a.idml"]);
  // Each batch is a run of its own, also against the first batch of a page loaded anew.
  const runs = (await calls(page, "convert")).map((c) => c.args.run);
  assert.deepEqual([runs[0] === runs[2], runs[0] === runs[1]], [true, false]);
  const reloaded = await openPage({ deferred: ["convert"] });
  await drop(reloaded, ["/1/a.idml"]);
  await reloaded.waitForFunction(() => window.__stand.pending.length === 1);
  assert.ok(!runs.includes((await calls(reloaded, "convert"))[0].args.run));
});

test("result rows: status line, warning count and diagnostics as text", async () => {
  const page = await openPage({ deferred: ["convert"] });
  await drop(page, ["/t/<b>&amp;.idml", "/t/x.indd"]);
  await page.waitForFunction(() => window.__stand.pending.length === 1);
  await page.evaluate(() =>
    window.__stand.answer(0, true, {
      output: "/t/<b>&amp;.docx",
      source: "IDML",
      blocks: 230,
      pages: 14,
      bytes: 1536,
      notes: ["fonts: <i>none</i>", "n2", "n3"],
      diagnostics: [],
    })
  );
  await page.waitForFunction(() => window.__stand.pending.length === 2);
  await page.evaluate(() =>
    window.__stand.answer(1, true, {
      output: "/t/x.docx",
      source: "INDD",
      blocks: 1,
      pages: 1,
      bytes: 511,
      notes: [],
      diagnostics: [
        { stage: "parse", level: "warning", code: "IDML003", message: "story u1 <img src=x onerror=alert(1)>" },
        { stage: "parse", level: "error", code: "IDML002", message: "broken" },
        { stage: "docx", level: "info", code: "DOCX032", message: "fine" },
      ],
    })
  );
  await page.waitForFunction(() => !document.querySelector("#results .status.run"));
  const [second, first] = await rows(page);
  assert.equal(first.path, "/t/<b>&amp;.idml");
  assert.equal(first.status, "IDML → /t/<b>&amp;.docx (14 InDesign page(s), 230 blocks, 2 KB)");
  assert.equal(first.statusClass, "status ok");
  assert.equal(first.summary, "3 diagnostic(s)");
  assert.equal(first.open, false);
  assert.deepEqual(first.diags, [
    ["diag info", "app info  fonts: <i>none</i>"],
    ["diag info", "app info  n2"],
    ["diag info", "app info  n3"],
  ]);
  assert.equal(second.status, "INDD → /t/x.docx (1 InDesign page(s), 1 blocks, 0 KB) · 2 warning(s)");
  assert.deepEqual(second.diags, [
    ["diag warning", "parse warning IDML003 story u1 <img src=x onerror=alert(1)>"],
    ["diag error", "parse error IDML002 broken"],
    ["diag info", "docx info DOCX032 fine"],
  ]);
  assert.equal(await page.$("#results b, #results i, #results img"), null);
  const colours = await page.$$eval("#results li:first-child .diag", (ds) => ds.map((d) => getComputedStyle(d).color));
  assert.deepEqual(colours, ["rgb(180, 83, 9)", "rgb(185, 28, 28)", "rgb(28, 25, 23)"]);
  // A result without notes or diagnostics has no details.
  await drop(page, ["/t/y.idml"]);
  await page.waitForFunction(() => window.__stand.pending.length === 3);
  await page.evaluate(() => window.__stand.answer(2, true, { output: "/t/y.docx", source: "IDML", blocks: 0, pages: 0, bytes: 0, notes: [], diagnostics: [] }));
  await page.waitForFunction(() => !document.querySelector("#results .status.run"));
  assert.equal((await rows(page))[0].summary, undefined);
});

test("page mode is read when each file starts; the help toggles", async () => {
  const page = await openPage({ deferred: ["convert"] });
  await drop(page, ["/a.idml", "/b.idml"]);
  await page.waitForFunction(() => window.__stand.pending.length === 1);
  await page.check("#pageMode");
  await page.evaluate(() => window.__stand.answer(0, false, "x"));
  await page.waitForFunction(() => window.__stand.pending.length === 2);
  assert.deepEqual((await calls(page, "convert")).map((c) => c.args.request.pageMode), [false, true]);

  assert.equal(await page.isHidden("#pageModeHelp"), true);
  await page.click("#pageModeHelpBtn");
  assert.equal(await page.isVisible("#pageModeHelp"), true);
  assert.equal(await page.getAttribute("#pageModeHelpBtn", "aria-expanded"), "true");
  await page.click("#pageModeHelpBtn");
  assert.equal(await page.getAttribute("#pageModeHelpBtn", "aria-expanded"), "false");
  assert.equal(await page.isHidden("#pageModeHelp"), true);
});

const offer = (version, notes = null) => ({ ok: true, value: { version, current: "0.4.0", notes, date: null } });

test("update banner: announcement, notes as text, Later, and the next checks", async () => {
  const page = await openPage({ answers: { update_check: offer("0.5.0", "Faster <b>tables</b>.\nFixes.") } }, { clock: true });
  await page.waitForSelector("#update:not([hidden])");
  assert.equal(await page.textContent("#updateSummary strong"), "QuillMere Converter 0.5.0 is available");
  assert.equal(await page.textContent("#updateSummary"), "QuillMere Converter 0.5.0 is available (you have 0.4.0)");
  assert.equal(await page.textContent("#updateSummary span.muted"), "(you have 0.4.0)");
  assert.equal(await page.isHidden("#updateNotesBox"), false);
  assert.equal(await page.textContent("#updateNotes"), "Faster <b>tables</b>.\nFixes.");
  assert.equal(await page.$("#updateNotes b"), null);
  assert.equal(await page.getAttribute("#update", "data-version"), "0.5.0");
  assert.equal(await page.textContent("#updateInstall"), "Update and restart");

  await page.click("#updateLater");
  assert.equal(await page.isHidden("#update"), true);
  await page.clock.fastForward(6 * 60 * 60 * 1000);
  await page.waitForFunction(() => window.__stand.calls.filter((c) => c.cmd === "update_check").length === 2);
  assert.equal(await page.isHidden("#update"), true);

  await page.evaluate(() => (window.__stand.answers.update_check = { ok: true, value: { version: "0.6.0", current: "0.4.0", notes: null, date: null } }));
  await page.clock.fastForward(6 * 60 * 60 * 1000);
  await page.waitForSelector("#update:not([hidden])");
  assert.equal(await page.isHidden("#updateNotesBox"), true);

  // A failed check changes nothing; a check that finds nothing closes the banner.
  await page.evaluate(() => (window.__stand.answers.update_check = { ok: false, value: { message: "offline" } }));
  await page.clock.fastForward(6 * 60 * 60 * 1000);
  await page.waitForFunction(() => window.__stand.calls.filter((c) => c.cmd === "update_check").length === 4);
  assert.equal(await page.isVisible("#update"), true);
  await page.evaluate(() => (window.__stand.answers.update_check = { ok: true, value: null }));
  await page.clock.fastForward(6 * 60 * 60 * 1000);
  await page.waitForSelector("#update[hidden]", { state: "attached" });
});

test("install: progress with and without a total, failure and retry", async () => {
  const page = await openPage({ answers: { update_check: offer("0.5.0") }, deferred: ["update_install"] });
  await page.waitForSelector("#update:not([hidden])");
  await page.click("#updateInstall");
  assert.equal(await page.textContent("#updateInstall"), "Downloading…");
  assert.equal(await page.isDisabled("#updateInstall"), true);
  assert.equal(await page.isDisabled("#updateLater"), true);
  assert.deepEqual((await calls(page, "update_install")).map((c) => c.args), [{ onProgress: "<channel>" }]);

  const send = (m) => page.evaluate((msg) => window.__stand.channels[0].onmessage(msg), m);
  const steps = [
    [{ event: "downloading", received: 512, total: 1024 }, "Downloading… 50%"],
    [{ event: "downloading", received: 1023, total: 1024 }, "Downloading… 99%"],
    [{ event: "downloading", received: 3 * 1048576 + 600000, total: null }, "Downloading… 4 MB"],
    [{ event: "downloading", received: 2 * 1048576, total: 0 }, "Downloading… 2 MB"],
    [{ event: "something" }, "Downloading… 2 MB"],
    [{ event: "installing" }, "Installing…"],
  ];
  for (const [message, text] of steps) {
    await send(message);
    assert.equal(await page.textContent("#updateInstall"), text);
  }
  // A drop while installing is ignored.
  await drop(page, ["/x.idml"]);
  assert.equal((await rows(page))[0].cls, "empty");

  await page.evaluate(() => window.__stand.answer(0, false, { message: "installing the update: the package's <b>signature</b> does not match" }));
  await page.waitForSelector("#updateMessage:not([hidden])");
  assert.equal(await page.textContent("#updateMessage"), "installing the update: the package's <b>signature</b> does not match");
  assert.equal(await page.getAttribute("#updateMessage", "class"), "update-message err");
  assert.equal(await page.textContent("#updateInstall"), "Try again");
  assert.equal(await page.isEnabled("#updateInstall"), true);
  assert.equal(await page.isEnabled("#updateLater"), true);

  await page.click("#updateInstall");
  assert.equal((await calls(page, "update_install")).length, 2);
  assert.equal(await page.isHidden("#updateMessage"), true);
  assert.equal(await page.textContent("#updateInstall"), "Downloading…");
});

test("install waits for conversions", async () => {
  const page = await openPage({ answers: { update_check: offer("0.5.0") }, deferred: ["convert", "update_install"] });
  await page.waitForSelector("#update:not([hidden])");
  assert.equal(await page.getAttribute("#updateInstall", "title"), "");
  await drop(page, ["/a.idml"]);
  await page.waitForFunction(() => window.__stand.pending.length === 1);
  assert.equal(await page.isDisabled("#updateInstall"), true);
  assert.equal(await page.getAttribute("#updateInstall", "title"), "Available when the current conversion finishes");
  await page.$eval("#updateInstall", (b) => b.click());
  assert.equal((await calls(page, "update_install")).length, 0);
  await page.evaluate(() => window.__stand.answer(0, false, "x"));
  await page.waitForFunction(() => !document.getElementById("updateInstall").disabled);
  assert.equal(await page.getAttribute("#updateInstall", "title"), "");
});

test("feedback form: info line, counter, placeholders, sending and refusals", async () => {
  const page = await openPage({ deferred: ["feedback_send"] });
  assert.equal(await page.isHidden("#feedbackForm"), true);
  await page.click("#feedbackOpen");
  await page.waitForFunction(() => document.getElementById("fbInfo").textContent.includes("0.4.0"));
  assert.equal(await page.textContent("#fbInfo"), "Sent with: QuillMere Converter 0.4.0 · linux");
  assert.equal(await page.evaluate(() => document.activeElement.id), "fbMessage");

  for (const [kind, text] of [
    ["bug", "What did you do, what did you expect, and what happened? Mention the file type and page count."],
    ["idea", "What would you like the app to do, and what would it help you with?"],
    ["general", "Anything on your mind about the app."],
  ]) {
    await page.selectOption("#fbKind", kind);
    assert.equal(await page.getAttribute("#fbMessage", "placeholder"), text);
  }

  // An empty text area is stopped by the form itself.
  await page.click("#fbSend");
  assert.equal((await calls(page, "feedback_send")).length, 0);

  await page.fill("#fbMessage", "  𝐀 works \n");
  assert.equal(await page.textContent("#fbCount"), "12 / 4000");
  await page.selectOption("#fbKind", "bug");
  await page.selectOption("#fbRating", "4");
  await page.check("#fbReply");
  await page.click("#fbSend");
  assert.equal(await page.textContent("#fbSend"), "Sending…");
  assert.equal(await page.isDisabled("#fbSend"), true);
  assert.deepEqual((await calls(page, "feedback_send"))[0].args, { kind: "bug", message: "  𝐀 works \n", rating: 4, replyOk: true });
  await page.evaluate(() => window.__stand.answer(0, true, null));
  await page.waitForSelector("#fbStatus:not([hidden])");
  assert.equal(await page.textContent("#fbStatus"), "Thank you — your feedback was sent.");
  assert.equal(await page.getAttribute("#fbStatus", "class"), "fb-status ok");
  assert.equal(await page.inputValue("#fbMessage"), "");
  assert.equal(await page.textContent("#fbCount"), "0 / 4000");
  assert.equal(await page.inputValue("#fbRating"), "");
  assert.equal(await page.inputValue("#fbKind"), "bug");
  assert.equal(await page.isChecked("#fbReply"), true);
  assert.equal(await page.textContent("#fbSend"), "Send");

  // Blanks pass the form and are refused by the command; the text stays.
  await page.fill("#fbMessage", "   ");
  await page.click("#fbSend");
  assert.deepEqual((await calls(page, "feedback_send"))[1].args, { kind: "bug", message: "   ", rating: null, replyOk: true });
  await page.evaluate(() => window.__stand.answer(1, false, { message: "Please write a few words first." }));
  await page.waitForSelector("#fbStatus.err");
  assert.equal(await page.textContent("#fbStatus"), "Please write a few words first.");
  assert.equal(await page.inputValue("#fbMessage"), "   ");
  assert.equal(await page.isEnabled("#fbSend"), true);

  // The text area stops at 4000 UTF-16 units: 2000 characters outside the BMP.
  await page.fill("#fbMessage", "𝐀".repeat(2500));
  assert.equal(await page.evaluate(() => document.getElementById("fbMessage").value.length), 4000);
  await page.evaluate(() => document.getElementById("fbMessage").dispatchEvent(new Event("input")));
  assert.equal(await page.textContent("#fbCount"), "4000 / 4000");

  await page.click("#fbCancel");
  assert.equal(await page.isHidden("#feedbackForm"), true);
  await page.click("#feedbackOpen");
  assert.equal(await page.inputValue("#fbMessage"), "𝐀".repeat(2000));
  assert.equal(await page.isHidden("#fbStatus"), true);
});

test("feedback info line: system names, and no version when app_info fails", async () => {
  const mac = await openPage({ answers: { app_info: { ok: true, value: { app: "quillmere", os: "macos", version: "0.4.0" } } } });
  await mac.click("#feedbackOpen");
  await mac.waitForFunction(() => document.getElementById("fbInfo").textContent.includes("·"));
  assert.equal(await mac.textContent("#fbInfo"), "Sent with: QuillMere Converter 0.4.0 · macOS");
  const failing = await openPage({ answers: { app_info: { ok: false, value: "Command app_info not found" } } });
  await failing.click("#feedbackOpen");
  await failing.waitForTimeout(50);
  assert.equal(await failing.textContent("#fbInfo"), "Sent with: QuillMere Converter");
});

test("dark mode follows the system", async () => {
  const colours = (page) => page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color]);
  const light = await openPage({}, { colorScheme: "light" });
  assert.deepEqual(await colours(light), ["rgb(250, 250, 249)", "rgb(28, 25, 23)"]);
  const dark = await openPage({ answers: { update_check: offer("0.5.0") } }, { colorScheme: "dark" });
  assert.deepEqual(await colours(dark), ["rgb(28, 25, 23)", "rgb(245, 245, 244)"]);
  await dark.waitForSelector("#update:not([hidden])");
  assert.equal(await dark.$eval("#update", (e) => getComputedStyle(e).borderTopColor), "rgb(96, 165, 250)");
  await dark.screenshot({ path: join(process.env.QM_NPM_DIR, "page-dark.png") });
});

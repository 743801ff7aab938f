// The web edition in headless Chromium: start-up, painting, files in and out, preferences and
// the preset store. Needs build/web/site (scripts/web-build.sh) and /usr/bin/chromium.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, "../..");
const site = process.env.TINTWERK_WEB_SITE || path.join(repo, "build/web/site");
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "tintwerk-web-"));
let server, origin, browser;
const figures = {};

// A static server; the compressed module goes out with a type that is not wasm, as a plain
// file server would send it: the page must set the type itself.
function serve() {
  const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".json": "application/json",
                  ".webmanifest": "application/manifest+json", ".png": "image/png", ".gz": "application/gzip" };
  return new Promise((resolve) => {
    const s = http.createServer((req, res) => {
      const url = new URL(req.url, "http://x");
      const file = path.join(site, decodeURIComponent(url.pathname));
      if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
        res.writeHead(404);
        res.end("not found");
        return;
      }
      res.writeHead(200, { "content-type": types[path.extname(file)] || "application/octet-stream" });
      fs.createReadStream(file).pipe(res);
    });
    s.listen(0, "127.0.0.1", () => resolve(s));
  });
}

// A two-layer RGB PSD (raw channels) with a merged image, made here so the test needs no
// outside files.
function makePsd(file, w, h) {
  const u16 = (v) => { const b = Buffer.alloc(2); b.writeUInt16BE(v); return b; };
  const i16 = (v) => { const b = Buffer.alloc(2); b.writeInt16BE(v); return b; };
  const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32BE(v); return b; };
  const plane = (f) => { const b = Buffer.alloc(w * h); for (let i = 0; i < w * h; i++) b[i] = f(i % w, Math.floor(i / w)); return b; };
  const layers = [
    { name: "Back", planes: [plane(() => 255), plane(() => 255), plane(() => 255), plane(() => 255)] },
    { name: "Front", planes: [plane((x) => (x < w / 2 ? 255 : 0)), plane(() => 0), plane((x) => (x < w / 2 ? 0 : 255)), plane(() => 255)] },
  ];
  const records = [], data = [];
  for (const l of layers) {
    const name = Buffer.from(l.name, "ascii");
    const pascal = Buffer.concat([Buffer.from([name.length]), name]);
    const padded = Buffer.concat([pascal, Buffer.alloc((4 - (pascal.length % 4)) % 4)]);
    const ids = [-1, 0, 1, 2];
    records.push(u32(0), u32(0), u32(h), u32(w), u16(4));
    for (const id of ids) records.push(i16(id), u32(2 + w * h));
    records.push(Buffer.from("8BIMnorm", "ascii"), Buffer.from([255, 0, 0, 0]));
    records.push(u32(8 + padded.length), u32(0), u32(0), padded);
    for (const p of [l.planes[3], l.planes[0], l.planes[1], l.planes[2]]) data.push(u16(0), p);
  }
  let layerInfo = Buffer.concat([i16(layers.length), ...records, ...data]);
  if (layerInfo.length % 2) layerInfo = Buffer.concat([layerInfo, Buffer.alloc(1)]);
  const lm = Buffer.concat([u32(layerInfo.length), layerInfo, u32(0)]);
  const top = layers[1].planes;
  fs.writeFileSync(file, Buffer.concat([
    Buffer.from("8BPS", "ascii"), u16(1), Buffer.alloc(6), u16(3), u32(h), u32(w), u16(8), u16(3),
    u32(0), u32(0), u32(lm.length), lm, u16(0), top[0], top[1], top[2],
  ]));
}

// An RGBA PNG with a red-to-blue gradient, made here.
function makePng(file, w, h) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(body.length);
    const tb = Buffer.concat([Buffer.from(type, "ascii"), body]);
    const c = Buffer.alloc(4);
    c.writeUInt32BE(crc(tb));
    return Buffer.concat([len, tb, c]);
  };
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const o = y * (w * 4 + 1) + 1 + x * 4;
      raw[o] = Math.round((255 * x) / (w - 1));
      raw[o + 1] = 64;
      raw[o + 2] = Math.round((255 * y) / (h - 1));
      raw[o + 3] = 255;
    }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  fs.writeFileSync(file, Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr), chunk("IDAT", zlib.deflateSync(raw)), chunk("IEND", Buffer.alloc(0))]));
}

async function newPage(deviceScaleFactor = 1) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 1280, height: 800, deviceScaleFactor });
  page.on("console", (m) => { if (process.env.TINTWERK_WEB_VERBOSE) console.log(`[page] ${m.text()}`); });
  page.on("pageerror", (e) => console.log(`[page error] ${e.message}`));
  await page.evaluateOnNewDocument(() => {
    window.__started = 0;
    window.addEventListener("inkloom-application-started", (e) => {
      window.__started++;
      window.__startedDetail = !!(e.detail && e.detail.wasm && Object.keys(e.detail.wasm).length > 0);
    });
    // Record what each download link is handed.
    window.__blobs = [];
    const create = URL.createObjectURL.bind(URL);
    URL.createObjectURL = (obj) => {
      if (obj instanceof Blob) window.__blobs.push({ type: obj.type, size: obj.size });
      return create(obj);
    };
  });
  return { context, page };
}

async function started(page) {
  await page.waitForFunction(() => !document.getElementById("inkloom_loading") && window.inkloomFirstFrame,
                             { timeout: 60000 });
}

const request = (page, req) => page.evaluate((r) => window.wasmBindings.request(r), req);

async function waitForDocuments(page, n) {
  for (let i = 0; i < 200; i++) {
    const r = await request(page, { request: "ui.inspect" });
    if (r.result.documents.length >= n) return r.result;
    await new Promise((res) => setTimeout(res, 100));
  }
  throw new Error(`fewer than ${n} documents opened`);
}

before(async () => {
  assert.ok(fs.existsSync(path.join(site, "korvel-tintwerk/index.html")), `no site at ${site}`);
  server = await serve();
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: ["--no-sandbox", "--enable-unsafe-swiftshader", "--use-gl=angle", "--use-angle=swiftshader"],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
  if (Object.keys(figures).length) console.log(`web figures: ${JSON.stringify(figures)}`);
});

test("the root page replaces itself with the editor page, which starts and paints", async () => {
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/manifest.webmanifest`);
  const before = await page.evaluate(() => history.length);
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => location.pathname.endsWith("/korvel-tintwerk/index.html"));
  await started(page);
  // The redirect left no history entry of its own: one entry more, not two.
  assert.equal(await page.evaluate(() => history.length), before + 1);
  assert.equal(await page.evaluate(() => window.__started), 1);
  assert.equal(await page.evaluate(() => window.__startedDetail), true);
  assert.equal(await page.evaluate(() => typeof window.wasmBindings.default), "function");
  figures.firstFrameMs = await page.evaluate(() => Math.round(window.inkloomFirstFrame.at));

  // The painted interface is not one flat colour.
  const shot = await page.screenshot({ encoding: "base64", type: "png" });
  const colours = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.width;
    c.height = img.height;
    const ctx = c.getContext("2d");
    ctx.drawImage(img, 0, 0);
    const d = ctx.getImageData(0, 0, c.width, c.height).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4 * 7) seen.add((d[i] << 16) | (d[i + 1] << 8) | d[i + 2]);
    return seen.size;
  }, shot);
  assert.ok(colours > 8, `screenshot has only ${colours} colours`);
  assert.equal(await page.evaluate(() => document.title.includes("Korvel Tintwerk")), true);
  await context.close();
});

test("a PSD and a PNG chosen in the file input open as tabs; an export arrives as a download", async () => {
  const psd = path.join(tmp, "2layers.psd");
  makePsd(psd, 101, 55);
  const png = path.join(tmp, "gradient.png");
  makePng(png, 64, 48);

  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  const accept = await page.$eval("#inkloom_file_input", (i) => i.accept);
  assert.ok(accept.startsWith(".inkl,.pdn,.ora,") && accept.includes(".psd") && accept.includes(".png"), accept);

  // The files go in through the page's file input, as File > Open shows it.
  const input = await page.$("#inkloom_file_input");
  assert.equal(await input.evaluate((i) => i.multiple && i.style.display === "none"), true);
  await input.uploadFile(psd, png);
  const inspected = await waitForDocuments(page, 2);
  const names = inspected.documents.map((d) => d.name).sort();
  assert.equal(names.length, 2);
  assert.ok(names.some((n) => /2layers/.test(n)), JSON.stringify(names));
  const pngDoc = inspected.documents.find((d) => /gradient/.test(d.name));
  assert.ok(pngDoc, JSON.stringify(names));
  assert.equal(pngDoc.width, 64);
  assert.equal(pngDoc.height, 48);

  // Composite time of the PSD in the page (reported, not asserted).
  await request(page, { request: "ui.menu.invoke", command: "window.document.0" });
  figures.browserCompositeMs = await page.evaluate(() => window.wasmBindings.compositeMs(20));
  // The benchmark's generated ten-layer document (web_bench BM_CompositeGenerated is 4000 × 3000;
  // TINTWERK_WEB_FIGURES=1 measures that size here too, otherwise a quarter of each side).
  const [gw, gh] = process.env.TINTWERK_WEB_FIGURES ? [4000, 3000] : [1000, 750];
  const generatedMs = await page.evaluate(([w, h]) => window.wasmBindings.compositeGeneratedMs(w, h, 10, 1), [gw, gh]);
  assert.ok(generatedMs > 0, String(generatedMs));
  figures.generatedComposite = { size: `${gw}x${gh}`, layers: 10, ms: Math.round(generatedMs) };

  // Export: the file reaches the browser's downloads with the MIME type of its extension.
  const dir = path.join(tmp, "downloads");
  fs.mkdirSync(dir, { recursive: true });
  const cdp = await page.createCDPSession();
  await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: dir, eventsEnabled: true,
                                                   browserContextId: context.id });
  const done = new Promise((resolve) => {
    cdp.on("Browser.downloadProgress", (e) => { if (e.state === "completed") resolve(e); });
  });
  const begun = new Promise((resolve) => cdp.on("Browser.downloadWillBegin", resolve));
  for (const [cmd, file, mime] of [["file.export.exportAs", "tintwerk-export.png", "image/png"],
                                   ["file.export.exportAs", "tintwerk-export.jpg", "image/jpeg"]]) {
    await page.evaluate(() => { window.__blobs = []; });
    const r = await request(page, { request: "engine.execute", command: cmd, params: { path: file } });
    assert.ok(r.result, JSON.stringify(r));
    const blobs = await page.evaluate(() => window.__blobs);
    assert.equal(blobs.length, 1);
    assert.equal(blobs[0].type, mime);
    assert.ok(blobs[0].size > 100);
  }
  assert.equal((await begun).suggestedFilename, "tintwerk-export.png");
  await done;
  const bytes = fs.readFileSync(path.join(dir, "tintwerk-export.png"));
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

  // Reopening a recent file is refused in the browser.
  const recent = await request(page, { request: "engine.execute", command: "file.openRecent.0" });
  assert.match(JSON.stringify(recent), /Open Recent is unavailable on the web/);
  await context.close();
});

test("preferences survive a reload", async () => {
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  const r = await request(page, { request: "ui.menu.invoke", command: "window.theme.studio" });
  assert.equal(r.result.theme, "studio", JSON.stringify(r));
  await page.waitForFunction(() => (localStorage.getItem("inkloom.preferences") || "").includes("studio"),
                             { timeout: 10000 });
  await page.reload();
  await started(page);
  const after = await request(page, { request: "ui.inspect" });
  assert.equal(after.result.theme, "studio");
  await context.close();
});

test("stored preset records: bad names and types end the read; the editor starts session-only", async () => {
  const cases = [
    { name: "tips/.hidden.iktip", size: 10, error: "invalid preset record name" },
    { name: "notes.txt", size: 10, error: "unknown preset record type" },
    { name: "index.json", size: 5 * 1024 * 1024, error: "record is too large" },
    { name: "index.json", size: 20, error: "" },
  ];
  for (const c of cases) {
    const { context, page } = await newPage();
    await page.goto(`${origin}/korvel-tintwerk/index.html`);
    await started(page);
    await page.evaluate(async ({ name, size }) => {
      const db = await new Promise((res, rej) => {
        const r = indexedDB.open("inkloom.presets");
        r.onupgradeneeded = () => r.result.createObjectStore("files");
        r.onsuccess = () => res(r.result);
        r.onerror = () => rej(r.error);
      });
      await new Promise((res, rej) => {
        const tx = db.transaction("files", "readwrite");
        tx.objectStore("files").clear();
        tx.objectStore("files").put(new Blob([new Uint8Array(size)]), name);
        tx.oncomplete = res;
        tx.onerror = () => rej(tx.error);
      });
      db.close();
    }, c);
    await page.reload();
    await started(page);
    const status = await page.evaluate(() => window.wasmBindings.presetStatus());
    assert.equal(status.error, c.error, c.name);
    assert.equal(status.usable, c.error === "", c.name);
    assert.equal(status.records, c.error === "" ? 1 : 0, c.name);
    await context.close();
  }
});

// The records of the page's preset store: name → text.
const storedPresets = (page) => page.evaluate(async () => {
  const db = await new Promise((res, rej) => {
    const r = indexedDB.open("inkloom.presets");
    r.onupgradeneeded = () => r.result.createObjectStore("files");
    r.onsuccess = () => res(r.result);
    r.onerror = () => rej(r.error);
  });
  const out = {};
  await new Promise((res, rej) => {
    const tx = db.transaction("files", "readonly");
    const c = tx.objectStore("files").openCursor();
    const pending = [];
    c.onsuccess = () => {
      const cur = c.result;
      if (!cur) return Promise.all(pending).then(res, rej);
      const key = cur.key;
      pending.push(cur.value.text().then((t) => { out[key] = t; }));
      cur.continue();
    };
    c.onerror = () => rej(c.error);
  });
  db.close();
  return out;
});

async function presetsSettled(page) {
  await page.waitForFunction(() => {
    const s = window.wasmBindings.presetStatus();
    return s && !s.writing && !s.unsaved;
  }, { timeout: 10000 });
}

const presetNames = async (page) => {
  const r = await request(page, { request: "engine.execute", command: "brush.presets.list" });
  return r.result.presets.filter((p) => !p.builtin).map((p) => p.name);
};

test("saved brush presets go to the preset store and come back after a reload without preferences", async () => {
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  for (const params of [{ name: "Ink Wash" }, { name: "Dots", group: "Texture/Fine" }, { name: "Wet", group: "" }]) {
    const r = await request(page, { request: "engine.execute", command: "brush.presets.save", params });
    assert.ok(r.result, JSON.stringify(r));
  }
  await request(page, { request: "engine.execute", command: "tools.setBrush", params: { size: 57 } });
  await request(page, { request: "engine.execute", command: "brush.presets.update", params: { name: "Wet" } });
  await presetsSettled(page);
  const stored = await storedPresets(page);
  assert.deepEqual(Object.keys(stored).sort(), ["Texture_Fine.ikbrushes", "User.ikbrushes", "index.json"]);
  const user = JSON.parse(stored["User.ikbrushes"]);
  assert.deepEqual(user.presets.map((p) => p.name), ["Ink Wash", "Wet"]);
  assert.equal(user.presets[1].brush.size, 57);
  assert.deepEqual(JSON.parse(stored["index.json"]).order, ["Ink Wash", "Dots", "Wet"]);

  // Without the preferences (which also remember presets) only the store can bring them back.
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await started(page);
  const status = await page.evaluate(() => window.wasmBindings.presetStatus());
  assert.equal(status.usable, true);
  assert.equal(status.records, 3);
  assert.equal(status.banner, "");
  assert.deepEqual(await presetNames(page), ["Ink Wash", "Dots", "Wet"]);
  const wet = (await request(page, { request: "engine.execute", command: "brush.presets.list" }))
    .result.presets.find((p) => p.name === "Wet");
  assert.equal(wet.brush.size, 57);

  // Deleting the only preset of a group removes its file; the others stay as they were.
  await request(page, { request: "engine.execute", command: "brush.presets.delete", params: { name: "Dots" } });
  await presetsSettled(page);
  const after = await storedPresets(page);
  assert.deepEqual(Object.keys(after).sort(), ["User.ikbrushes", "index.json"]);
  assert.equal(after["User.ikbrushes"], stored["User.ikbrushes"]);
  await context.close();
});

test("a failed preset write shows the banner and notice, keeps the leave guard, and a retry saves", async () => {
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  await page.evaluate(() => {
    window.__put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function () { throw new DOMException("quota", "QuotaExceededError"); };
  });
  await request(page, { request: "engine.execute", command: "brush.presets.save", params: { name: "Lost?" } });
  await page.waitForFunction(() => window.wasmBindings.presetStatus().writeError !== "", { timeout: 10000 });
  const status = await page.evaluate(() => window.wasmBindings.presetStatus());
  assert.equal(status.writeError, "browser preset store is full");
  assert.equal(status.banner, "browser preset store is full: Keep this tab open to retain your brushes.");
  assert.equal(status.unsaved, true);
  const notices = (await request(page, { request: "ui.inspect" })).result.notices;
  assert.ok(notices.some((n) => n.title === "Brush preset changes are not saved: browser preset store is full"),
            JSON.stringify(notices));
  const guarded = await page.evaluate(() => {
    const e = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(guarded, true);
  assert.deepEqual(Object.keys(await storedPresets(page)), []);

  await page.evaluate(() => { IDBObjectStore.prototype.put = window.__put; window.wasmBindings.retrySavingPresets(); });
  await presetsSettled(page);
  const fixed = await page.evaluate(() => window.wasmBindings.presetStatus());
  assert.equal(fixed.writeError, "");
  assert.equal(fixed.banner, "");
  const inspected = (await request(page, { request: "ui.inspect" })).result;
  assert.ok(!inspected.notices.some((n) => n.title.startsWith("Brush preset changes are not saved")));
  assert.equal(inspected.status, "Brush presets saved");
  assert.match((await storedPresets(page))["User.ikbrushes"], /Lost\?/);
  await context.close();
});

test("without IndexedDB the editor starts session-only with the banner, and presets still work", async () => {
  const { context, page } = await newPage();
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, "indexedDB", { get() { return undefined; } });
  });
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  const status = await page.evaluate(() => window.wasmBindings.presetStatus());
  assert.equal(status.usable, false);
  assert.equal(status.error, "IndexedDB unavailable");
  assert.equal(status.banner,
    "IndexedDB unavailable: Browser storage is unavailable; brushes are session-only. Keep this tab open to retain them.");
  const r = await request(page, { request: "engine.execute", command: "brush.presets.save", params: { name: "Session" } });
  assert.ok(r.result, JSON.stringify(r));
  assert.deepEqual(await presetNames(page), ["Session"]);
  assert.equal((await page.evaluate(() => window.wasmBindings.presetStatus())).writing, false);
  await context.close();
});

// Luma steps between horizontal neighbours of a screenshot region, counted when at least 80 %
// of the region's range: text drawn at the device resolution has them, text magnified from a
// lower resolution does not (its edges are ramps).
const hardEdges = (page, b64) => page.evaluate(async (data) => {
  const img = new Image();
  img.src = `data:image/png;base64,${data}`;
  await img.decode();
  const c = document.createElement("canvas");
  c.width = img.width;
  c.height = img.height;
  const ctx = c.getContext("2d");
  ctx.drawImage(img, 0, 0);
  const d = ctx.getImageData(0, 0, c.width, c.height).data;
  const luma = (i) => 0.299 * d[i] + 0.587 * d[i + 1] + 0.114 * d[i + 2];
  let lo = 255, hi = 0;
  for (let i = 0; i < d.length; i += 4) { lo = Math.min(lo, luma(i)); hi = Math.max(hi, luma(i)); }
  let hard = 0;
  for (let y = 0; y < c.height; y++)
    for (let x = 0; x + 1 < c.width; x++) {
      const i = (y * c.width + x) * 4;
      if (Math.abs(luma(i) - luma(i + 4)) >= 0.8 * (hi - lo)) hard++;
    }
  return { width: img.width, height: img.height, range: hi - lo, hard };
}, b64);

test("at a device pixel ratio of 2 the canvas has twice the pixels, text is sharp and clicks land in points", async () => {
  const clicked = {};
  let startTool = null;
  for (const scale of [2, 1]) {
    const { context, page } = await newPage(scale);
    await page.goto(`${origin}/korvel-tintwerk/index.html`);
    await started(page);
    const dims = await page.evaluate(() => {
      const c = document.getElementById("inkloom_canvas");
      return { w: c.width, h: c.height, cw: c.clientWidth, ch: c.clientHeight, dpr: devicePixelRatio };
    });
    assert.equal(dims.dpr, scale);
    assert.deepEqual([dims.w, dims.h], [dims.cw * scale, dims.ch * scale]);
    // The interface is laid out in points whatever the ratio.
    const win = (await request(page, { request: "ui.inspect" })).result.window;
    assert.deepEqual(win, { width: dims.cw, height: dims.ch, pixelsPerPoint: scale });

    const shot = await page.screenshot({ encoding: "base64", type: "png", clip: { x: 0, y: 0, width: 300, height: 18 } });
    const edges = await hardEdges(page, shot);
    assert.deepEqual([edges.width, edges.height], [300 * scale, 18 * scale]);
    assert.ok(edges.range > 100, JSON.stringify(edges));
    assert.ok(edges.hard > 60 * scale, JSON.stringify(edges));

    // A click at a CSS position reaches the widget drawn there: a toolbox button.
    const before = (await request(page, { request: "ui.inspect" })).result.tool;
    startTool = before;
    await page.mouse.click(25, 212);
    let tool = before;
    for (let i = 0; i < 50 && tool === before; i++) {
      await new Promise((r) => setTimeout(r, 50));
      tool = (await request(page, { request: "ui.inspect" })).result.tool;
    }
    clicked[scale] = tool;
    await context.close();
  }
  assert.notEqual(clicked[2], startTool);
  assert.equal(clicked[2], clicked[1]);
});

test("Ctrl+O opens the file chooser; a drop on the canvas opens the dropped file", async () => {
  const png = path.join(tmp, "chosen.png");
  makePng(png, 32, 24);
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  await page.evaluate(() => {
    window.__ctrlO = null;
    window.addEventListener("keydown", (e) => { if (e.key === "o" && e.ctrlKey) window.__ctrlO = e.defaultPrevented; });
  });
  // Chooser interception must be on before the key goes in: the page opens its chooser within a
  // frame, which can beat a request that is still on its way.
  const cdp = await page.createCDPSession();
  await cdp.send("Page.enable");
  await cdp.send("Page.setInterceptFileChooserDialog", { enabled: true });
  const opened = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("no file chooser within 10 s of Ctrl+O")), 10000);
    cdp.once("Page.fileChooserOpened", (e) => { clearTimeout(timer); resolve(e); });
  });
  await page.keyboard.down("Control");
  await page.keyboard.press("o");
  await page.keyboard.up("Control");
  const chooser = await opened;
  assert.equal(chooser.mode, "selectMultiple");
  // The browser's own Open dialog does not come up as well.
  assert.equal(await page.evaluate(() => window.__ctrlO), true);
  await cdp.send("DOM.setFileInputFiles", { files: [png], backendNodeId: chooser.backendNodeId });
  await cdp.detach();
  let inspected = await waitForDocuments(page, 1);
  assert.equal(inspected.documents[0].name.replace(/\.png$/, ""), "chosen");

  const bytes = fs.readFileSync(png).toString("base64");
  const prevented = await page.evaluate((b64) => {
    const data = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
    const dt = new DataTransfer();
    dt.items.add(new File([data], "dropped-gradient.png", { type: "image/png" }));
    const canvas = document.getElementById("inkloom_canvas");
    const over = new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true });
    canvas.dispatchEvent(over);
    const drop = new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
    canvas.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  }, bytes);
  assert.deepEqual(prevented, [true, true]);
  inspected = await waitForDocuments(page, 2);
  const dropped = inspected.documents.find((d) => /dropped-gradient/.test(d.name));
  assert.ok(dropped, JSON.stringify(inspected.documents));
  assert.deepEqual([dropped.width, dropped.height], [32, 24]);
  await context.close();
});

test("leaving the page asks first while a document is modified, and not after it is saved", async () => {
  const { context, page } = await newPage();
  await page.goto(`${origin}/korvel-tintwerk/index.html`);
  await started(page);
  const leaveAsks = () => page.evaluate(() => {
    const e = new Event("beforeunload", { cancelable: true });
    window.dispatchEvent(e);
    return e.defaultPrevented;
  });
  const modified = async () => (await request(page, { request: "ui.inspect" })).result.documents.map((d) => d.modified);
  // The flag follows the frame after a change; poll for it.
  const settle = async (want) => {
    for (let i = 0; i < 50; i++) {
      if ((await leaveAsks()) === want) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return false;
  };
  assert.equal(await leaveAsks(), false);
  const made = await request(page, { request: "engine.execute", command: "file.new", params: { width: 64, height: 64 } });
  assert.ok(made.result, JSON.stringify(made));
  assert.deepEqual(await modified(), [false]);
  assert.equal(await settle(false), true);

  const edit = await request(page, { request: "engine.execute", command: "layer.new.layer" });
  assert.ok(edit.result, JSON.stringify(edit));
  assert.deepEqual(await modified(), [true]);
  assert.equal(await settle(true), true);

  // Saving (a download in the page) makes the document clean again: no question.
  const saved = await request(page, { request: "engine.execute", command: "file.save", params: { path: "kept.inkl" } });
  assert.ok(saved.result, JSON.stringify(saved));
  assert.deepEqual(await modified(), [false]);
  assert.equal(await settle(false), true);
  await request(page, { request: "engine.execute", command: "layer.new.layer" });
  assert.equal(await settle(true), true);

  // The browser itself asks (the page had a click, so it may).
  await page.mouse.click(640, 400);
  const asked = new Promise((resolve) => page.once("dialog", async (d) => { resolve(d.type()); await d.accept(); }));
  await page.evaluate(() => { location.reload(); });
  assert.equal(await asked, "beforeunload");
  await context.close();
});

// Our binding script, appended to the toolchain's generated glue (createInkloomModule): the
// initialiser the editor page imports, and a few entry points for the console and automation.
import * as textAgent from "./snippets/imgui-1.86/inline0.js";

let module_ = null;
let wasmExports = null;
let nextClient = 0;
const pendingReplies = new Map();

async function instantiate(source, imports) {
  const response = await source;
  if (typeof Response === "function" && response instanceof Response) {
    if (!response.ok) throw new Error(`module fetch failed: HTTP ${response.status}`);
    // Streaming compilation needs the wasm content type; the page sets it on the
    // decompressed response, other callers may not.
    const type = (response.headers.get("content-type") || "").split(";")[0].trim();
    if (typeof WebAssembly.instantiateStreaming === "function" && type === "application/wasm")
      return WebAssembly.instantiateStreaming(response, imports);
    return WebAssembly.instantiate(await response.arrayBuffer(), imports);
  }
  if (response instanceof WebAssembly.Module) {
    const instance = await WebAssembly.instantiate(response, imports);
    return { instance, module: response };
  }
  return WebAssembly.instantiate(response, imports);
}

// Instantiates the module, runs its start export (the editor's main) and resolves with the
// module's exports.
export default async function init(options) {
  if (wasmExports) return wasmExports;
  let source = options && typeof options === "object" && "module_or_path" in options ? options.module_or_path : options;
  if (typeof source === "string" || source instanceof URL) source = fetch(source);
  let failInit;
  const failed = new Promise((_, reject) => { failInit = reject; });
  const created = createInkloomModule({
    canvas: document.getElementById("inkloom_canvas"),
    noInitialRun: true,
    textAgent,
    onControlReply(client, line) {
      const resolve = pendingReplies.get(client);
      if (!resolve) return;
      pendingReplies.delete(client);
      resolve(JSON.parse(line));
    },
    instantiateWasm(imports, receive) {
      instantiate(source, imports).then(({ instance, module }) => {
        wasmExports = instance.exports;
        receive(instance, module);
      }, failInit);
      return {};
    },
  });
  module_ = await Promise.race([created, failed]);
  module_.callMain([]);
  return wasmExports;
}

// One automation request (the JSON-lines protocol of the desktop's control socket); resolves
// with its reply.
export function request(req) {
  if (!module_) return Promise.reject(new Error("the editor has not started"));
  const client = ++nextClient;
  return new Promise((resolve) => {
    pendingReplies.set(client, resolve);
    module_.ccall("tw_control_push", null, ["number", "string"], [client, JSON.stringify(req)]);
  });
}

// State of the browser preset store after the start's read.
export function presetStatus() {
  return module_ ? JSON.parse(module_.UTF8ToString(module_._tw_preset_status())) : null;
}

// Retries a failed write of the browser presets (the notice's action).
export function retrySavingPresets() {
  if (module_) module_._tw_presets_retry();
}

// Mean milliseconds of a whole-document composite of the active document.
export function compositeMs(runs = 5) {
  return module_ ? module_._tw_composite_active(runs | 0) : -1;
}

// Mean milliseconds of a tiled composite of the generated benchmark document.
export function compositeGeneratedMs(width = 4000, height = 3000, layers = 10, runs = 1) {
  return module_ ? module_._tw_composite_generated(width | 0, height | 0, layers | 0, runs | 0) : -1;
}

export function emscriptenModule() {
  return module_;
}

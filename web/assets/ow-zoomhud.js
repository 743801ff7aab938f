// Shows the browser zoom level for a moment after it changes (pages that include it).
(function () {
  "use strict";
  var STEPS = [25, 33, 50, 63, 67, 75, 80, 85, 90, 100, 110, 115, 125, 150, 175, 200, 250, 300, 400, 500];

  function snap(raw) {
    var best = 100;
    for (var i = 0; i < STEPS.length; i++) {
      // A later step wins only when it is strictly closer.
      if (Math.abs(STEPS[i] - raw) < Math.abs(best - raw)) best = STEPS[i];
    }
    return best;
  }

  function currentZoom() {
    return snap((window.outerWidth / window.innerWidth) * 100);
  }

  function start() {
    if (!window.matchMedia || !window.matchMedia("(pointer:fine)").matches) return;
    if (window.innerWidth <= 900) return;
    if (document.querySelector(".ow-zoomhud")) return;

    var style = document.createElement("style");
    style.textContent =
      ".ow-zoomhud{position:fixed;top:calc(env(safe-area-inset-top,0px) + 14px);right:16px;z-index:100000;" +
      "display:flex;align-items:center;gap:8px;padding:7px 12px 7px 10px;border-radius:999px;" +
      "background:rgba(24,24,24,.78);-webkit-backdrop-filter:saturate(180%) blur(16px);" +
      "backdrop-filter:saturate(180%) blur(16px);border:1px solid rgba(255,255,255,.12);color:#fff;" +
      "font-size:11px;letter-spacing:.08em;font-family:\"Ostwind Display\",\"Helvetica Neue\",Helvetica,Arial,sans-serif;" +
      "pointer-events:none;opacity:0;transform:translateY(-6px);" +
      "transition:opacity .3s cubic-bezier(.22,.61,.36,1),transform .3s cubic-bezier(.22,.61,.36,1)}" +
      ".ow-zoomhud.on{opacity:1;transform:none}" +
      ".ow-zoomhud .ow-zoomhud-dot{width:6px;height:6px;border-radius:50%;background:#8567ab}" +
      ".ow-zoomhud .ow-zoomhud-label{font-size:10px;letter-spacing:.02em;color:rgba(255,255,255,.55);text-transform:none}" +
      "@media print{.ow-zoomhud{display:none}}";
    document.head.appendChild(style);

    var hud = document.createElement("div");
    hud.className = "ow-zoomhud";
    hud.id = "ow-zoomhud";
    hud.setAttribute("aria-live", "polite");
    var dot = document.createElement("span");
    dot.className = "ow-zoomhud-dot";
    var value = document.createElement("span");
    value.className = "ow-zoomhud-value";
    var label = document.createElement("span");
    label.className = "ow-zoomhud-label";
    hud.appendChild(dot);
    hud.appendChild(value);
    hud.appendChild(label);
    document.body.appendChild(hud);

    // Keep the indicator's own size when the page zooms its root element.
    var rootZoom = parseFloat(getComputedStyle(document.documentElement).zoom);
    if (rootZoom && rootZoom !== 1) hud.style.zoom = String(1 / rootZoom);

    var last = currentZoom();
    var timer = null;
    window.addEventListener("resize", function () {
      var zoom = currentZoom();
      if (zoom === last) return;
      last = zoom;
      value.textContent = zoom + " %";
      label.textContent = zoom === 100 ? "Standard" : zoom < 100 ? "kleiner" : "größer";
      hud.classList.add("on");
      if (timer) clearTimeout(timer);
      timer = setTimeout(function () {
        hud.classList.remove("on");
      }, 1800);
    });
  }

  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();

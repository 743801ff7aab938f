// Browser services of the web edition, linked into the module with --js-library.
var TintwerkPlatform = {
  $TW__deps: ['$FS', 'malloc', 'free'],
  $TW: {
    presets: { state: 0, error: '', count: 0 },
    leave: false,
    uploads: [],
    seq: 0,
    input: null,
    str: function (s) {
      var n = lengthBytesUTF8(s) + 1;
      var p = _malloc(n);
      stringToUTF8(s, p, n);
      return p;
    },
    message: function (e) {
      return String((e && e.message) || e);
    },
    readFiles: function (files) {
      for (var i = 0; i < files.length; i++) {
        (function (file) {
          var name = String(file.name || '').split(/[\\/]/).pop();
          if (!name || name === '.' || name === '..') name = 'dropped';
          file.arrayBuffer().then(function (buf) {
            var dir = '/uploads/' + (++TW.seq);
            FS.mkdirTree(dir);
            FS.writeFile(dir + '/' + name, new Uint8Array(buf));
            TW.uploads.push(dir + '/' + name);
            Module['_tw_wake']();
          }, function (e) {
            console.error('Couldn\'t read ' + name + ': ' + TW.message(e));
          });
        })(files[i]);
      }
    },
  },

  tw_has_document: function () {
    return typeof document !== 'undefined' && document ? 1 : 0;
  },
  tw_has_canvas: function () {
    var c = document.getElementById('inkloom_canvas');
    return c && typeof HTMLCanvasElement !== 'undefined' && c instanceof HTMLCanvasElement ? 1 : 0;
  },
  tw_query__deps: ['$TW'],
  tw_query: function () {
    var q = '';
    try { q = String(location.search || ''); } catch (e) {}
    return TW.str(q);
  },
  tw_log: function (level, ptr) {
    var s = UTF8ToString(ptr);
    if (level >= 2) console.error(s);
    else if (level === 1) console.warn(s);
    else console.info(s);
  },

  tw_prefs_read__deps: ['$TW'],
  tw_prefs_read: function (availablePtr) {
    var store = null;
    try { store = window.localStorage; } catch (e) {}
    HEAP32[availablePtr >> 2] = store ? 1 : 0;
    if (!store) return 0;
    var text = null;
    try { text = store.getItem('inkloom.preferences'); } catch (e) {}
    return text === null ? 0 : TW.str(text);
  },
  tw_prefs_write__deps: ['$TW'],
  tw_prefs_write: function (ptr) {
    var store = null;
    try { store = window.localStorage; } catch (e) {}
    if (!store) return TW.str('no localStorage');
    try {
      store.setItem('inkloom.preferences', UTF8ToString(ptr));
      return 0;
    } catch (e) {
      return TW.str(TW.message(e));
    }
  },

  // Reads every record of the preset store within one deadline; records land in /presets.
  tw_presets_start__deps: ['$TW', '$FS', 'free'],
  tw_presets_start: function (deadlineMs) {
    var P = (TW.presets = { state: 0, error: '', count: 0 });
    var timer = null;
    var finish = function (err) {
      if (P.state !== 0) return;
      if (timer !== null) clearTimeout(timer);
      P.state = err ? 2 : 1;
      P.error = err || '';
      Module['_tw_wake']();
    };
    try {
      timer = setTimeout(function () { finish('browser preset storage timed out'); }, deadlineMs);
    } catch (e) {
      return finish('could not start storage timeout');
    }
    if (typeof window === 'undefined') return finish('no window');
    var idb = null;
    try { idb = window.indexedDB; } catch (e) {}
    if (!idb) return finish('IndexedDB unavailable');
    var req;
    try { req = idb.open('inkloom.presets'); } catch (e) { return finish('IndexedDB unavailable'); }
    req.onupgradeneeded = function () {
      try { req.result.createObjectStore('files'); } catch (e) {}
    };
    req.onerror = function () { finish('IndexedDB request failed'); };
    req.onsuccess = function () {
      var db = req.result;
      var tx;
      try { tx = db.transaction('files', 'readonly'); } catch (e) { db.close(); return finish('invalid preset database'); }
      tx.onabort = function () { finish('preset transaction aborted'); };
      var records = [];
      var cursorReq = tx.objectStore('files').openCursor();
      cursorReq.onerror = function () { finish('IndexedDB request failed'); };
      cursorReq.onsuccess = function () {
        if (P.state !== 0) return;
        var c = cursorReq.result;
        if (c === null) {
          db.close();
          return readAll();
        }
        if (typeof c.continue !== 'function') return finish('invalid preset cursor');
        var key = c.key, value = c.value;
        var isBlob = typeof Blob !== 'undefined' && value instanceof Blob;
        var namePtr = typeof key === 'string' ? TW.str(key) : 0;
        var err = Module['_tw_preset_check'](namePtr, isBlob ? value.size : 0, isBlob ? 1 : 0);
        if (namePtr) _free(namePtr);
        if (err) return finish(UTF8ToString(err));
        records.push([key, value]);
        c.continue();
      };
      var readAll = function () {
        Promise.all(records.map(function (r) { return r[1].arrayBuffer(); })).then(function (bufs) {
          if (P.state !== 0) return;
          FS.mkdirTree('/presets/tips');
          for (var i = 0; i < records.length; i++) FS.writeFile('/presets/' + records[i][0], new Uint8Array(bufs[i]));
          P.count = records.length;
          P.names = records.map(function (r) { return r[0]; });
          finish(null);
        }, function () { finish('IndexedDB request failed'); });
      };
    };
  },
  tw_presets_state__deps: ['$TW'],
  tw_presets_state: function () { return TW.presets.state; },
  tw_presets_error__deps: ['$TW'],
  tw_presets_error: function () { return TW.str(TW.presets.error); },
  tw_presets_count__deps: ['$TW'],
  tw_presets_count: function () { return TW.presets.count; },
  tw_presets_names__deps: ['$TW'],
  tw_presets_names: function () { return TW.str(JSON.stringify(TW.presets.names || [])); },

  // One write to the preset store: puts and deletes in one transaction. The frame polls the
  // outcome (1 pending, 2 done, 3 failed).
  tw_presets_write__deps: ['$TW'],
  tw_presets_write: function (batchPtr) {
    var W = (TW.write = { state: 1, error: '' });
    var finish = function (err) {
      if (W.state !== 1) return;
      W.state = err ? 3 : 2;
      W.error = err || '';
      Module['_tw_wake']();
    };
    var full = function (e) { return e && e.name === 'QuotaExceededError'; };
    var batch;
    try { batch = JSON.parse(UTF8ToString(batchPtr)); } catch (e) { return finish('IndexedDB request failed'); }
    var idb = null;
    try { idb = window.indexedDB; } catch (e) {}
    if (!idb) return finish('IndexedDB unavailable');
    var req;
    try { req = idb.open('inkloom.presets'); } catch (e) { return finish('IndexedDB unavailable'); }
    req.onupgradeneeded = function () {
      try { req.result.createObjectStore('files'); } catch (e) {}
    };
    req.onerror = function () { finish('IndexedDB request failed'); };
    req.onsuccess = function () {
      var db = req.result;
      try {
        var tx = db.transaction('files', 'readwrite');
        tx.oncomplete = function () { db.close(); finish(null); };
        tx.onabort = function () {
          db.close();
          finish(full(tx.error) ? 'browser preset store is full' : 'preset transaction aborted');
        };
        var store = tx.objectStore('files');
        batch.puts.forEach(function (r) {
          store.put(new Blob([r.bytes], { type: 'application/json' }), r.name);
        });
        batch.deletes.forEach(function (n) { store['delete'](n); });
      } catch (e) {
        db.close();
        finish(full(e) ? 'browser preset store is full' : 'IndexedDB request failed');
      }
    };
  },
  tw_presets_write_state__deps: ['$TW'],
  tw_presets_write_state: function () { return TW.write ? TW.write.state : 0; },
  tw_presets_write_error__deps: ['$TW'],
  tw_presets_write_error: function () { return TW.str(TW.write ? TW.write.error : ''); },

  // Drop and leave-page listeners, and the hidden file input.
  tw_install_listeners__deps: ['$TW'],
  tw_install_listeners: function (acceptPtr) {
    var canvas = document.getElementById('inkloom_canvas');
    canvas.addEventListener('dragover', function (e) { e.preventDefault(); });
    canvas.addEventListener('drop', function (e) {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files) TW.readFiles(e.dataTransfer.files);
    });
    // The editor's Ctrl/Cmd shortcuts (Open, Save, zoom …) are not the browser's; the clipboard
    // keys and AltGr characters (Ctrl+Alt) keep their defaults.
    // Caps Lock turns the canvas cursors precise.
    ['keydown', 'keyup', 'pointermove', 'pointerdown'].forEach(function (type) {
      window.addEventListener(type, function (e) {
        if (e.getModifierState) TW.caps = e.getModifierState('CapsLock');
      }, true);
    });
    window.addEventListener('keydown', function (e) {
      if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
      var k = String(e.key || '').toLowerCase();
      if (k.length === 1 && /[a-z0-9=+\-\[\];',.\/]/.test(k) && 'cvx'.indexOf(k) < 0) e.preventDefault();
    }, true);
    window.addEventListener('beforeunload', function (e) {
      if (!TW.leave) return;
      e.preventDefault();
      e.returnValue = '';
    });
    var input = document.createElement('input');
    input.type = 'file';
    input.multiple = true;
    input.id = 'inkloom_file_input';
    input.accept = UTF8ToString(acceptPtr);
    input.style.display = 'none';
    input.addEventListener('change', function () {
      if (input.files) TW.readFiles(input.files);
      input.value = '';
    });
    document.body.appendChild(input);
    TW.input = input;
  },
  tw_choose_files__deps: ['$TW'],
  tw_choose_files: function () {
    if (TW.input) TW.input.click();
  },
  tw_take_upload__deps: ['$TW'],
  tw_take_upload: function () {
    return TW.uploads.length ? TW.str(TW.uploads.shift()) : 0;
  },
  tw_set_leave_flag__deps: ['$TW'],
  tw_set_leave_flag: function (set) { TW.leave = !!set; },
  tw_set_title: function (ptr) { document.title = UTF8ToString(ptr); },

  tw_download: function (namePtr, mimePtr, data, size) {
    var blob = new Blob([HEAPU8.slice(data, data + size)], { type: UTF8ToString(mimePtr) });
    var url = URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = UTF8ToString(namePtr);
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  },

  tw_loading_done: function (errPtr) {
    var el = document.getElementById('inkloom_loading');
    if (!el) return;
    if (!errPtr) {
      el.remove();
      return;
    }
    var p = document.createElement('p');
    p.textContent = 'Korvel Tintwerk failed to start: ' + UTF8ToString(errPtr);
    var q = document.createElement('p');
    q.textContent = 'A browser with WebGPU or WebGL2 is required.';
    el.replaceChildren(p, q);
  },
  tw_first_frame: function (moduleMs) {
    window.inkloomFirstFrame = { at: performance.now(), sinceMain: moduleMs };
    console.info('inkloom-web: first frame ' + performance.now().toFixed(1) + ' ms after navigation');
  },
  tw_control_reply: function (client, ptr) {
    var cb = Module['onControlReply'];
    if (cb) cb(client, UTF8ToString(ptr));
  },

  // Served fonts: one family per line ("Family<TAB>file", the file relative to fonts/, gzip when
  // it ends in .gz). The interface fonts are fetched at once; others when the module asks.
  tw_fetch_fonts__deps: ['$TW'],
  tw_fetch_fonts: function () {
    TW.fonts = { files: null, asked: {}, arrived: [] };
    TW.fontGet = function (family) {
      var f = TW.fonts;
      if (!f.files) { f.asked[family] = true; return; }
      var file = f.files[family];
      if (!file || f.asked[family] === 'fetching') return;
      f.asked[family] = 'fetching';
      fetch('fonts/' + file).then(function (r) {
        if (!r.ok) throw new Error('HTTP ' + r.status);
        if (/\.gz$/.test(file)) return new Response(r.body.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
        return r.arrayBuffer();
      }).then(function (buf) {
        var path = '/fonts/' + file.replace(/\.gz$/, '');
        FS.mkdirTree('/fonts');
        FS.writeFile(path, new Uint8Array(buf));
        f.arrived.push(family + '\t' + path);
        Module['_tw_wake']();
      }, function (e) {
        console.warn('fonts/' + file + ': ' + TW.message(e));
      });
    };
    try {
      fetch('fonts/manifest.txt').then(function (r) { return r.ok ? r.text() : ''; }).then(function (text) {
        var n = 0, files = {};
        text.split('\n').forEach(function (line) {
          line = line.replace(/\r$/, '');
          if (!line.trim() || line.charAt(0) === '#') return;
          var cols = line.split('\t');
          if (cols.length < 2 || !cols[0].trim() || /^[a-z][a-z0-9+.-]*:|^\//i.test(cols[1])) {
            console.warn('fonts/manifest.txt: skipped ' + line);
            return;
          }
          files[cols[0].trim()] = cols[1].trim();
          n++;
        });
        console.info('inkloom-web: ' + n + ' served font families');
        var asked = TW.fonts.asked;
        TW.fonts.files = files;
        TW.fonts.asked = {};
        ['DejaVu Sans', 'Material Icons'].concat(Object.keys(asked)).forEach(TW.fontGet);
      }, function () {});
    } catch (e) {}
  },
  tw_caps_lock__deps: ['$TW'],
  tw_caps_lock: function () {
    return TW.caps ? 1 : 0;
  },
  tw_request_font__deps: ['$TW'],
  tw_request_font: function (family) {
    if (TW.fontGet) TW.fontGet(UTF8ToString(family));
  },
  // "Family<TAB>path" of a font that arrived, or null.
  tw_take_font__deps: ['$TW'],
  tw_take_font: function () {
    var f = TW.fonts;
    return f && f.arrived.length ? TW.str(f.arrived.shift()) : 0;
  },
};

autoAddDeps(TintwerkPlatform, '$TW');
mergeInto(LibraryManager.library, TintwerkPlatform);

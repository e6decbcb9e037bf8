// The page's side of the bridge: app.call(name, ...args) sends {id, name, args}
// to the program and returns a promise that the program settles by id;
// app.on(name, fn) receives the program's events.
(function () {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  window.app = {
    call(name, ...args) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        window.webkit.messageHandlers.bridge.postMessage(JSON.stringify({ id, name, args }));
      });
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    _settle(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(new Error(String(value)));
    },
    _emit(name, payload) {
      for (const fn of listeners.get(name) || []) {
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
})();

// Stand-in for the program side of the bridge: records every call and answers
// from window.__results (a value, or a function of the arguments), set by the
// test before the page loads. Events are sent with window.app._emit.
(function () {
  "use strict";
  const listeners = new Map();
  window.__calls = [];
  window.__results = window.__results || {};
  window.app = {
    call(name, ...args) {
      window.__calls.push({ name, args });
      const r = window.__results[name];
      const v = typeof r === "function" ? r(...args) : r;
      return Promise.resolve(v === undefined ? null : v);
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
    _emit(name, payload) {
      for (const fn of listeners.get(name) || []) fn(payload);
    },
  };
})();

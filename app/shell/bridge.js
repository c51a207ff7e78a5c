// The bridge between the page and the program, injected before any page script runs.
// Calls go to the shell's message handler with the process's invoke key and are answered with
// JSON text; channels and window events arrive through the two delivery functions below.
(function () {
  "use strict";
  const KEY = "__QM_INVOKE_KEY__";
  const OS = "__QM_OS__";
  const handler = window.webkit.messageHandlers.quillmere;
  const channels = new Map();
  const listeners = new Map();
  let nextChannel = 1;

  // The shell answers every call through the reply's message text, {"ok": ..., "value": ...}: the
  // value on success, the error value otherwise. A call released without an answer resolves
  // with nothing and is refused here.
  function invoke(cmd, args) {
    const message = JSON.stringify({ key: KEY, cmd: String(cmd), args: args === undefined ? {} : args });
    return handler.postMessage(message).then(
      () => {
        throw "the program did not answer " + String(cmd);
      },
      (error) => {
        const text = error && error.message !== undefined ? error.message : error;
        let answer;
        try {
          answer = JSON.parse(text);
        } catch (_) {
          throw String(text);
        }
        if (answer === null || typeof answer !== "object" || typeof answer.ok !== "boolean") throw String(text);
        if (answer.ok) return answer.value;
        throw answer.value;
      }
    );
  }

  class Channel {
    constructor() {
      this.id = nextChannel++;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
  }

  function deliver(id, message) {
    const channel = channels.get(id);
    if (channel && typeof channel.onmessage === "function") channel.onmessage(message);
  }

  function emit(name, payload) {
    const set = listeners.get(name);
    if (!set) return;
    for (const fn of Array.from(set)) {
      try {
        fn({ event: name, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function listen(name, fn) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    return Promise.resolve(() => listeners.get(name).delete(fn));
  }

  Object.defineProperty(window, "__QM__", {
    value: Object.freeze({
      os: OS,
      invoke: invoke,
      Channel: Channel,
      dialog: Object.freeze({ open: (options) => invoke("plugin:dialog|open", { options: options || {} }) }),
      event: Object.freeze({ listen: listen }),
      _deliver: deliver,
      _emit: emit,
    }),
    writable: false,
    configurable: false,
  });
})();

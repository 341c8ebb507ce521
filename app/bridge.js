// The page's side of the command bridge, injected at document start into the
// top frame. Arguments and answers cross as JSON text: a structured object
// would lose the member order of the answers.
(() => {
  "use strict";
  if (window.top !== window || window.__BRISEL__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brisel;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const listeners = new Map();
  let nextListener = 1;
  // Automation builds mark the window before this script runs; only there the
  // bridge tells its watchers of each command sent (+1) and answered (-1), so
  // that the window benchmarks can wait for what is in flight. A page's own
  // script runs after this one and cannot set the mark for itself.
  const watchers = window.__BRISEL_AUTOMATION__ === true ? new Set() : null;

  function tell(delta, cmd) {
    for (const watcher of watchers) {
      try {
        watcher(delta, cmd);
      } catch (e) {
        console.error("[bridge] watcher failed", e);
      }
    }
  }

  function watch(watcher) {
    if (typeof watcher !== "function") throw new TypeError("a watcher is a function");
    watchers.add(watcher);
    return () => {
      watchers.delete(watcher);
    };
  }

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function invoke(cmd, args) {
    if (!watchers || watchers.size === 0) return send(cmd, args);
    const name = String(cmd);
    tell(1, name);
    const answer = send(cmd, args);
    answer.then(
      () => tell(-1, name),
      () => tell(-1, name),
    );
    return answer;
  }

  function send(cmd, args) {
    let text;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        const bytes = args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        text = JSON.stringify({ cmd: String(cmd), bytes: Array.from(bytes) });
      } else {
        text = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      }
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    // The host answers "o" + JSON text, or "e" + the error text, as the
    // message of the reply's rejection (the host says why); a reply that
    // resolves is WebKit's own, given when the host answered nothing.
    return post(text).then(
      () => {
        throw "invalid reply from host";
      },
      (e) => {
        const reply = e && typeof e.message === "string" ? e.message : "";
        if (reply[0] === "o") return JSON.parse(reply.slice(1));
        if (reply[0] === "e") throw reply.slice(1);
        throw errorText(e);
      },
    );
  }

  // Host events (dropped files, events emitted through the event service).
  function listen(event, handler) {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    return invoke("plugin:event|listen", { event: String(event), handler: id }).then(
      () => () => {
        listeners.delete(id);
        return invoke("plugin:event|unlisten", { event: String(event), eventId: id }).catch(() => {});
      },
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  }

  function emitFromHost(event, payloadText) {
    let payload = null;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return;
    }
    for (const [id, l] of listeners) {
      if (l.event !== event) continue;
      try {
        l.handler({ event, id, payload });
      } catch (e) {
        console.error("[bridge] listener failed", e);
      }
    }
  }

  const members = { invoke, listen, __emit: emitFromHost };
  if (watchers) members.__watch = watch;
  const bridge = Object.freeze(members);
  Object.defineProperty(window, "__BRISEL__", { value: bridge, writable: false, configurable: false, enumerable: false });
})();

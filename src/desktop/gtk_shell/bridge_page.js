// The bridge's API in the page's own world of the top frame: window.quorin, what the front end
// uses. It talks to the relay through DOM events only. The shell puts in ORIGIN.
(() => {
  if (window.top !== window || location.origin !== ORIGIN) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  document.addEventListener('quorin:answer', (event) => {
    if (typeof event.detail !== 'string') return;
    const answer = JSON.parse(event.detail);
    const call = pending.get(answer.id);
    if (!call) return;
    pending.delete(answer.id);
    if ('ok' in answer) call.resolve(answer.ok); else call.reject(answer.err);
  });
  document.addEventListener('quorin:events', (event) => {
    if (typeof event.detail !== 'string') return;
    // An element with a third entry is for that listener alone (events kept for it).
    for (const [name, payload, only] of JSON.parse(event.detail)) {
      for (const [id, listener] of [...listeners]) {
        if (listener.event !== name || !listeners.has(id)) continue;
        if (only !== undefined && only !== id) continue;
        try { listener.handler({event: name, id, payload}); } catch (error) { console.error(error); }
      }
    }
  });
  const invoke = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, {resolve, reject});
    let text;
    try { text = JSON.stringify({id, cmd: String(cmd), args: args === undefined ? {} : args}); }
    catch (error) { pending.delete(id); reject(String(error)); return; }
    document.dispatchEvent(new CustomEvent('quorin:call', {detail: text}));
  });
  const listen = (event, handler) => {
    const id = nextId++;
    listeners.set(id, {event: String(event), handler});
    return invoke('plugin:event|listen', {event: String(event), handler: id}).then(
      () => () => { listeners.delete(id); invoke('plugin:event|unlisten', {event: String(event), eventId: id}).catch(() => {}); },
      (error) => { listeners.delete(id); throw error; });
  };
  const convertFileSrc = (path) => 'asset://localhost/' + encodeURIComponent(String(path));
  Object.defineProperty(window, 'quorin', {
    value: Object.freeze({invoke, listen, convertFileSrc}), enumerable: true,
  });
})();

// The bridge's relay, in the isolated world of the top frame: carries the page's calls to the
// handler and events and answers back to the page, as JSON text in DOM events (text crosses
// worlds unchanged). The shell puts in the words in capitals before it installs the script.
(() => {
  if (window.top !== window || location.origin !== ORIGIN) return;
  const handler = window.webkit && window.webkit.messageHandlers.quorin;
  if (!handler) return;
  const send = (type, text) => document.dispatchEvent(new CustomEvent(type, {detail: text}));
  // The id of a call read without parsing it: the page's own calls start with it.
  const leadingId = (text) => {
    const head = /^\{"id":(\d{1,16})[,}]/.exec(text.slice(0, 32));
    return head ? Number(head[1]) : undefined;
  };

  // Calls wait here, in order, and go to the handler while fewer than MAX_CALLS_POSTED of them
  // (and, beside the first, MAX_POSTED_LENGTH units of text) are with it unanswered: what the
  // program holds for this page stays bounded however many calls it makes at once.
  const waiting = [];
  let next = 0;  // the first of `waiting` not yet posted
  let posted = 0;
  let postedLength = 0;
  const postWaiting = () => {
    while (next < waiting.length && posted < MAX_CALLS_POSTED &&
           (posted === 0 || postedLength + waiting[next].text.length <= MAX_POSTED_LENGTH)) {
      const call = waiting[next];
      waiting[next++] = undefined;
      posted++;
      postedLength += call.text.length;
      const done = () => { posted--; postedLength -= call.text.length; postWaiting(); };
      handler.postMessage(call.text).then(
        (answer) => { done(); answered(call.id, answer); },
        (error) => {
          done();
          send('quorin:answer', JSON.stringify({id: call.id, err: String(error && error.message || error)}));
        });
    }
    if (next === waiting.length) { waiting.length = 0; next = 0; }
  };
  document.addEventListener('quorin:call', (event) => {
    const text = event.detail;
    if (typeof text !== 'string') return;
    let id;
    if (text.length > MAX_CALL_LENGTH) {
      id = leadingId(text);
      if (Number.isSafeInteger(id)) send('quorin:answer', JSON.stringify({id, err: CALL_TOO_LARGE}));
      return;
    }
    // Text nested deeper than this parser goes (a RangeError) is the handler's to refuse.
    try { id = JSON.parse(text).id; } catch (error) {
      if (!(error instanceof RangeError)) return;
      id = leadingId(text);
    }
    if (!Number.isSafeInteger(id)) return;
    waiting.push({id, text});
    postWaiting();
  });

  // Answers sent as bytes, by token: calls still waiting for theirs, and bytes that came first.
  // The program sends an answer's bytes before the reply that names them, and its replies in the
  // order of their tokens: bytes of a token below that of a reply are either claimed already or
  // were for a document before a navigation, whose replies never come here.
  const due = new Map();
  const early = new Map();
  const decoder = new TextDecoder();
  const answerWith = (id, text) => send('quorin:answer', '{"id":' + id + ',' + text.slice(1));
  // The bytes hold the whole answer event, {"id":…,"ok":…}, for the id of the call they answer.
  const decode = (id, array) => {
    const text = array instanceof Uint8Array ? decoder.decode(array) : '';
    if (text.startsWith('{"id":' + id + ',')) send('quorin:answer', text);
    else send('quorin:answer', JSON.stringify({id, err: 'The answer could not be read.'}));
  };
  const answered = (id, answer) => {
    if (!answer.startsWith('{"bytes":')) { answerWith(id, answer); return; }
    const token = JSON.parse(answer).bytes;
    for (const stale of early.keys()) if (stale < token) early.delete(stale);
    if (early.has(token)) { const array = early.get(token); early.delete(token); decode(id, array); }
    else due.set(token, id);
  };
  const bytes = (token, array) => {
    if (!Number.isSafeInteger(token)) return;
    if (due.has(token)) { const id = due.get(token); due.delete(token); decode(id, array); return; }
    early.set(token, array);
  };
  Object.defineProperty(globalThis, '__quorinRelay', {
    value: Object.freeze({events: (text) => send('quorin:events', text), bytes}),
  });
})();

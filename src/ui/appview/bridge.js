// Runs before the app's own scripts: the app's postMessage to its host goes to Corvanta over the
// web channel, and Corvanta's messages arrive as message events from the host window.
(function () {
  'use strict';
  const maxBytes = __CORVANTA_MAX_BYTES__;
  // Messages go in batches, one per task of the page: one crossing each costs too much.
  const maxBatch = 64;
  const queue = [];
  let outbox = [];
  let outboxChars = 0;
  let flushing = false;
  let port = null;

  function flush() {
    flushing = false;
    if (!port || outbox.length === 0) return;
    const batch = outbox;
    outbox = [];
    outboxChars = 0;
    port.postBatch(batch);
  }
  function enqueue(text) {
    if (outbox.length >= maxBatch || outboxChars + text.length > maxBytes) flush();
    outbox.push(text);
    outboxChars += text.length;
    if (!flushing) {
      flushing = true;
      // A microtask, not a timer: timers of a page not yet shown are held back for a second.
      queueMicrotask(flush);
    }
  }

  function send(data) {
    let text;
    try {
      text = JSON.stringify(data);
    } catch (e) {
      return;
    }
    if (typeof text !== 'string') return;
    if (text.length > maxBytes) {
      const method = data && typeof data.method === 'string' ? data.method : '';
      const id = data && typeof data === 'object' && 'id' in data ? JSON.stringify(data.id) : 'null';
      if (port) port.refuseOversize(method, id, text.length);
      else queue.push(['big', method, id, text.length]);
      return;
    }
    if (port) enqueue(text);
    else queue.push(['msg', text]);
  }

  Object.defineProperty(window, 'postMessage', {
    value: function (data) { send(data); },
    writable: false,
    configurable: false,
  });

  // The engine opens no window; the App log hears of the attempt.
  Object.defineProperty(window, 'open', {
    value: function (url) {
      if (port) port.windowRefused(String(url));
      return null;
    },
    writable: false,
    configurable: false,
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    port = channel.objects.corvantaBridge;
    port.deliver.connect(function (texts) {
      for (const text of texts) {
        let data;
        try {
          data = JSON.parse(text);
        } catch (e) {
          continue;
        }
        window.dispatchEvent(new MessageEvent('message', { data: data, origin: location.origin, source: window }));
      }
    });
    for (const item of queue.splice(0)) {
      if (item[0] === 'msg') enqueue(item[1]);
      else port.refuseOversize(item[1], item[2], item[3]);
    }
  });
})();

// Runs before the app's own scripts: the app's postMessage to its host goes to Corvanta over the
// web channel, and Corvanta's messages arrive as message events from the host window.
(function () {
  'use strict';
  const maxBytes = __CORVANTA_MAX_BYTES__;
  const queue = [];
  let port = null;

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
    if (port) port.post(text);
    else queue.push(['msg', text]);
  }

  Object.defineProperty(window, 'postMessage', {
    value: function (data) { send(data); },
    writable: false,
    configurable: false,
  });

  new QWebChannel(qt.webChannelTransport, function (channel) {
    port = channel.objects.corvantaBridge;
    port.deliver.connect(function (text) {
      let data;
      try {
        data = JSON.parse(text);
      } catch (e) {
        return;
      }
      window.dispatchEvent(new MessageEvent('message', { data: data, origin: location.origin, source: window }));
    });
    for (const item of queue.splice(0)) {
      if (item[0] === 'msg') port.post(item[1]);
      else port.refuseOversize(item[1], item[2], item[3]);
    }
  });
})();

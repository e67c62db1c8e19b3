#include "platform/gtk/page_api.h"

// The page and the bridge world share the DOM but nothing else. A posted
// value travels as a "kovixpc-post" event on the top document, whose detail
// is "s" + the string itself, or "j" + the JSON text of any other value; only
// a posted string is a request. Replies come back as "kovixpc-reply" events
// whose detail is the reply's JSON text; the page API turns each into a
// message event whose data is the parsed object. A frame of another origin
// cannot reach the top document, and no frame but the top one has the relay.
const char kPageApiScript[] = R"JS(
(function () {
  'use strict';
  if (window.top !== window) return;
  const listeners = new EventTarget();
  document.addEventListener('kovixpc-reply', function (event) {
    if (typeof event.detail !== 'string') return;
    let data;
    try { data = JSON.parse(event.detail); } catch (e) { return; }
    listeners.dispatchEvent(new MessageEvent('message', { data: data, origin: location.origin }));
  });
  const webview = Object.freeze({
    postMessage: function (value) {
      const detail = typeof value === 'string' ? 's' + value : 'j' + JSON.stringify(value);
      document.dispatchEvent(new CustomEvent('kovixpc-post', { detail: detail }));
    },
    addEventListener: function (type, listener, options) {
      listeners.addEventListener(type, listener, options);
    },
    removeEventListener: function (type, listener, options) {
      listeners.removeEventListener(type, listener, options);
    },
  });
  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: webview, enumerable: true });
})();
)JS";

// The relay reads the sender's origin from the document itself: the page
// cannot change what this world sees of it.
const char kRelayScript[] = R"JS(
(function () {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.kovixpc;
  document.addEventListener('kovixpc-post', function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string' || detail.length === 0) return;
    handler.postMessage({ origin: location.origin, isString: detail[0] === 's', text: detail.substring(1) });
  }, true);
})();
)JS";

// A reply meant for a page that has since been left is dropped.
const char kDeliverReplyFunction[] = R"JS(
if (location.origin !== origin) return false;
document.dispatchEvent(new CustomEvent('kovixpc-reply', { detail: reply }));
return true;
)JS";

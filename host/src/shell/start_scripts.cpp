/*
 * Builds the JavaScript texts that prepare a page: one defines the invoke key on window, the
 * others send alert, confirm and clicks on "_blank" links to the host. Those two read the key at
 * each call, so it must be defined by the first call, not when they are installed. Without the
 * message handler they change nothing.
 */
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>

namespace tarvelin::shell {

std::string invoke_key_script(const std::string& key) {
  // The key is our own hex text; written as a JSON string literal all the same.
  return "Object.defineProperty(window, '__TARVELIN_INVOKE_KEY__', { value: " + nlohmann::json(key).dump() +
         ", writable: false, configurable: false, enumerable: false });";
}

// Page code must await confirm: the promise itself counts as true in a plain `if`. A failed call
// or an {ok:false} envelope settles it with false.
std::string dialog_start_script() {
  return R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvelin;
  if (!handler) return;
  function send(payload) {
    return handler.postMessage({ cmd: 'plugin:dialog|message', payload: payload, key: window.__TARVELIN_INVOKE_KEY__ });
  }
  // alert shows the message and returns at once, without waiting for the dialog.
  window.alert = function (message) {
    send({ message: String(message === undefined ? '' : message), kind: 'info' }).catch(function () {});
  };
  // confirm answers with a promise that settles with true only when OK is chosen.
  window.confirm = function (message) {
    return send({ message: String(message === undefined ? '' : message), kind: 'info', buttons: 'OkCancel' })
      .then(function (answer) { return !!answer && answer.ok === true && answer.value === 'Ok'; })
      .catch(function () { return false; });
  };
})();)js";
}

// A click on an element inside a link counts too, through closest('a'). link.href is the resolved
// address, so a relative link on a tarvelin-app page matches no prefix and keeps its normal
// handling.
std::string open_links_start_script() {
  return R"js((function () {
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tarvelin;
  if (!handler) return;
  var prefixes = ['http://', 'https://', 'mailto:', 'tel:'];
  function watch() {
    document.body.addEventListener('click', function (event) {
      var element = event.target;
      var link = element && element.closest ? element.closest('a') : null;
      if (!link || link.target !== '_blank' || !link.href) return;
      var href = link.href;
      if (!prefixes.some(function (p) { return href.indexOf(p) === 0; })) return;
      event.preventDefault();
      handler.postMessage({ cmd: 'plugin:shell|open', payload: { path: href }, key: window.__TARVELIN_INVOKE_KEY__ })
        .catch(function () {});
    });
  }
  if (document.body) watch();
  else window.addEventListener('DOMContentLoaded', watch, true);
})();)js";
}

}  // namespace tarvelin::shell

#include "bridge_script.h"

namespace murk::shell {
namespace {

constexpr std::string_view kKeyPlaceholder = "@CALL_KEY@";
constexpr std::string_view kHandlerPlaceholder = "@MESSAGE_HANDLER@";

// Everything the script uses is captured before page scripts run, so a page
// cannot read the key by replacing JSON, Promise or the message handler later.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.@MESSAGE_HANDLER@;
  if (!handler) { return; }
  var post = handler.postMessage.bind(handler);
  var key = '@CALL_KEY@';
  var stringify = JSON.stringify, parse = JSON.parse, btoa_ = window.btoa.bind(window);
  var fromCharCode = String.fromCharCode, isView = ArrayBuffer.isView;
  var ArrayBuffer_ = ArrayBuffer, Uint8Array_ = Uint8Array, Promise_ = Promise;
  var then = Promise.prototype.then, rejected = Promise.reject.bind(Promise);
  var apply = Function.prototype.apply, slice = Array.prototype.slice;
  function base64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += apply.call(fromCharCode, null, slice.call(bytes, i, i + 0x8000));
    }
    return btoa_(text);
  }
  // key "\n" kind name payload: one string is the cheapest thing to post.
  function encode(cmd, args) {
    var head = key + '\n';
    var name = stringify(String(cmd));
    if (args instanceof ArrayBuffer_) {
      return head + 'b' + name + base64(new Uint8Array_(args));
    }
    if (isView(args)) {
      return head + 'b' + name + base64(new Uint8Array_(args.buffer, args.byteOffset, args.byteLength));
    }
    var text = stringify(args === undefined ? {} : args);
    return head + 'j' + name + (text === undefined ? 'null' : text);
  }
  // One promise per call: the handler's own, chained once. A dropped call gets
  // no reply of ours and stays pending.
  function stay() {}
  function pending() { return new Promise_(stay); }
  function settle(reply) {
    if (typeof reply !== 'string' || reply.length < 2) { return pending(); }
    var value = parse(reply.slice(1));
    if (reply.charAt(0) === '1') { return value; }
    throw value;
  }
  function invoke(cmd, args) {
    var message;
    try { message = encode(cmd, args); } catch (error) { return rejected(String(error)); }
    try { return then.call(post(message), settle, pending); } catch (error) { return rejected(error); }
  }
  var core = Object.freeze({ invoke: invoke });
  Object.defineProperty(window, '__MURKHALLS__', {
    value: Object.freeze({ core: core }), writable: false, enumerable: false, configurable: false
  });
})();
)JS";

std::string with_placeholder_filled(std::string_view script, std::string_view placeholder,
                                    std::string_view value) {
  std::string out(script);
  std::size_t at = out.find(placeholder);
  if (at != std::string::npos) {
    out.replace(at, placeholder.size(), value);
  }
  return out;
}

} // namespace

std::string global_bridge_script() {
  return with_placeholder_filled(kScript, kHandlerPlaceholder, kMessageHandlerName);
}

std::string bridge_script_with_key(std::string_view script, std::string_view call_key) {
  return with_placeholder_filled(script, kKeyPlaceholder, call_key);
}

} // namespace murk::shell

// The page bridge, shared by every page: messages to and from the native
// window through the application object's "app" extension, replies to
// requests as promises, notices dispatched by type and name, and queries
// through the message router as promises.
//
//   bridge.send(name, args)                 sends a page message
//   bridge.request(name, args, timeoutMs)   promise of the reply's arguments
//   bridge.onMessage(name, fn)              fn(args, name) for each message
//   bridge.onNotice(type, name, fn)         fn(notice, text) for notices
//   bridge.onNotice("*", fn)                every notice, and notice texts
//                                           that are no JSON object (notice null)
//   bridge.query(text)                      promise of the router's answer
//   bridge.parseReply(text)                 {ret, result} of a native reply
//   bridge.titleWidgets(selector)           registers the title-bar controls
//
// One app.setMessageCallback per message name. A message counts as handled
// when it settled a pending request or a handler took it (a handler that
// returns false declines it). Nothing here logs what a user typed.
(function (global) {
  "use strict";

  var NOTICE = "qz.action.onJsMsg";
  var TITLE_WIDGETS = "qz.action.reg_title_widget_rc";

  var handlers = {};   // name -> [fn]
  var pending = {};    // name -> [{resolve, reject, timer}]
  var registered = {}; // name -> true once app.setMessageCallback was called
  var notices = [];    // [{type, name, fn}]

  function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key);
  }

  function hasApp() {
    return typeof global.app === "object" && global.app !== null;
  }

  function dispatch(name, args) {
    var list = Array.isArray(args) ? args : [];
    var handled = false;
    if (own(pending, name)) {
      var waiting = pending[name];
      delete pending[name];
      for (var i = 0; i < waiting.length; i++) {
        if (waiting[i].timer !== null) clearTimeout(waiting[i].timer);
        waiting[i].resolve(list);
        handled = true;
      }
    }
    var fns = own(handlers, name) ? handlers[name].slice() : [];
    for (var j = 0; j < fns.length; j++) {
      try {
        if (fns[j](list, name) !== false) handled = true;
      } catch (e) {
        // One failing handler does not keep the message from the others.
        setTimeout(function (error) { throw error; }.bind(null, e), 0);
      }
    }
    return handled;
  }

  function listen(name) {
    if (own(registered, name)) return;
    registered[name] = true;
    if (hasApp()) global.app.setMessageCallback(name, dispatch);
  }

  function matches(want, have) {
    return want === "*" || want === have;
  }

  function dispatchNotice(args) {
    var text = typeof args[0] === "string" ? args[0] : "";
    var notice = null;
    try {
      var parsed = JSON.parse(text);
      if (parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)) notice = parsed;
    } catch (e) {
      notice = null;
    }
    var taken = false;
    var list = notices.slice();
    for (var i = 0; i < list.length; i++) {
      var entry = list[i];
      if (notice === null) {
        if (entry.type !== "*" || entry.name !== "*") continue;
      } else if (!matches(entry.type, String(notice.type)) ||
                 !matches(entry.name, String(notice.name))) {
        continue;
      }
      try {
        if (entry.fn(notice, text) !== false) taken = true;
      } catch (e) {
        setTimeout(function (error) { throw error; }.bind(null, e), 0);
      }
    }
    return taken;
  }

  var bridge = {};

  bridge.send = function (name, args) {
    if (!hasApp()) return;
    global.app.sendMessage(String(name), Array.isArray(args) ? args : []);
  };

  bridge.request = function (name, args, timeoutMs) {
    name = String(name);
    return new Promise(function (resolve, reject) {
      var entry = { resolve: resolve, reject: reject, timer: null };
      if (!own(pending, name)) pending[name] = [];
      pending[name].push(entry);
      listen(name);
      if (typeof timeoutMs === "number" && timeoutMs > 0) {
        entry.timer = setTimeout(function () {
          var list = own(pending, name) ? pending[name] : [];
          var at = list.indexOf(entry);
          if (at < 0) return;
          list.splice(at, 1);
          if (list.length === 0) delete pending[name];
          reject(new Error("no reply to " + name + " in " + timeoutMs + " ms"));
        }, timeoutMs);
      }
      try {
        bridge.send(name, args);
      } catch (e) {
        var waiting = own(pending, name) ? pending[name] : [];
        var index = waiting.indexOf(entry);
        if (index >= 0) waiting.splice(index, 1);
        if (waiting.length === 0) delete pending[name];
        if (entry.timer !== null) clearTimeout(entry.timer);
        reject(e);
      }
    });
  };

  bridge.onMessage = function (name, fn) {
    name = String(name);
    if (typeof fn !== "function") return;
    if (!own(handlers, name)) handlers[name] = [];
    handlers[name].push(fn);
    listen(name);
  };

  bridge.onNotice = function (type, name, fn) {
    if (typeof name === "function") {
      fn = name;
      name = "*";
    }
    if (typeof fn !== "function") return;
    notices.push({ type: String(type), name: String(name), fn: fn });
  };

  bridge.query = function (text) {
    return new Promise(function (resolve, reject) {
      if (typeof global.qzQuery !== "function") {
        reject({ code: -1, message: "no query channel" });
        return;
      }
      global.qzQuery({
        request: String(text),
        persistent: false,
        onSuccess: function (response) { resolve(response); },
        onFailure: function (code, message) { reject({ code: code, message: message }); }
      });
    });
  };

  // Native replies look like {ret:true,result:"..."} where the result is not
  // escaped: it runs from the first `result:"` to the last `"}`.
  bridge.parseReply = function (text) {
    if (typeof text !== "string") return null;
    var open = text.indexOf('result:"');
    var close = text.lastIndexOf('"}');
    if (open < 0 || close < open + 8) return null;
    var result = text.substring(open + 8, close);
    var ret = null;
    var retAt = text.indexOf("ret:");
    if (retAt >= 0 && retAt < open) {
      var raw = text.substring(retAt + 4, open).replace(/[\s,]+$/, "");
      if (raw === "true") ret = true;
      else if (raw === "false") ret = false;
      else if (raw !== "" && !isNaN(Number(raw))) ret = Number(raw);
      else ret = raw;
    }
    return { ret: ret, result: result };
  };

  bridge.titleWidgets = function (selector) {
    var last = null;
    function report() {
      var nodes = document.querySelectorAll(selector);
      var rects = [];
      for (var i = 0; i < nodes.length; i++) {
        var box = nodes[i].getBoundingClientRect();
        rects.push([Math.round(box.left), Math.round(box.top), Math.round(box.width),
                    Math.round(box.height)]);
      }
      var key = JSON.stringify(rects);
      if (key === last) return;
      last = key;
      bridge.send(TITLE_WIDGETS, [rects]);
    }
    function watch() {
      report();
      if (typeof ResizeObserver === "function") {
        var observer = new ResizeObserver(report);
        observer.observe(document.documentElement);
        var nodes = document.querySelectorAll(selector);
        for (var i = 0; i < nodes.length; i++) observer.observe(nodes[i]);
      }
      global.addEventListener("resize", report);
    }
    if (document.readyState === "complete") watch();
    else global.addEventListener("load", watch);
    return report;
  };

  listen(NOTICE);
  if (!own(handlers, NOTICE)) handlers[NOTICE] = [];
  handlers[NOTICE].push(function (args) { return dispatchNotice(args); });

  global.bridge = bridge;
})(window);

// Drives every call of the bridge and reports each outcome to the native
// side as "test.report" with [what, ...values].
(function () {
  "use strict";
  function report(what, values) {
    bridge.send("test.report", [what].concat(values || []));
  }

  // The seven-element array of the conversion rules.
  bridge.send("test.types", [1, 2.5, "s", true, null, [3, ["x"]], {}]);

  // A native message: taken by the handler, so it counts as handled.
  bridge.onMessage("test.native", function (args) {
    report("native", args);
    return true;
  });

  // Two pending requests of one name settle with one reply.
  Promise.all([bridge.request("test.echo", [1]), bridge.request("test.echo", [2])])
    .then(function (replies) { report("requests", [replies[0], replies[1]]); });
  bridge.request("test.silent", [], 50).then(
    function () { report("timeout", ["resolved"]); },
    function () { report("timeout", ["rejected"]); });

  // Notices by type and name; texts that are no JSON object go to "*".
  bridge.onNotice("page", "show", function (notice) { report("notice", ["page/show", notice.name]); });
  bridge.onNotice("page", "*", function (notice) { report("notice", ["page/*", notice.name]); });
  bridge.onNotice("*", function (notice, text) {
    report("notice", ["*", notice === null ? "text:" + text : "json"]);
  });

  // Bad arguments throw into the page.
  try {
    app.sendMessage("");
    report("invalid", ["no exception"]);
  } catch (e) {
    report("invalid", [e.message]);
  }

  // Removing answers true for a registered name, then false.
  app.setMessageCallback("test.remove", function () { return true; });
  report("remove", [app.removeMessageCallback("test.remove"),
                    app.removeMessageCallback("test.remove")]);

  report("parseReply", [bridge.parseReply('{ret:true,result:"a"b"}').result]);

  bridge.query("echo:x").then(
    function (answer) { report("query", ["ok", answer]); },
    function (error) { report("query", ["failed", error.code, error.message]); });

  bridge.titleWidgets(".close-button");
  report("loaded", [location.pathname]);
})();

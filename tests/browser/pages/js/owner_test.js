// Stands in for the main page: runs the page dialogs the test asks for and
// reports what they returned, in the order things happened, and passes on
// every notice its window relays.
(function () {
  "use strict";
  function report(what, value) { bridge.send("test.event", [what, value]); }
  // The dialogs run from a task of their own, so that a message handler
  // returns at once.
  function run(args) {
    var what = args[0];
    if (what === "confirm") {
      report("confirm", confirm(args[1]));
    } else if (what === "prompt") {
      var answer = prompt(args[1], "默认");
      report("prompt", answer === null ? "null" : answer);
    } else if (what === "alerts") {
      for (var i = 1; i < args.length; i++) {
        alert(args[i]);
        report("alert returned", args[i]);
      }
    }
  }
  bridge.onMessage("test.run", function (args) { setTimeout(run, 0, args); });
  // The same dialogs run inside the message handler itself, as some pages do.
  bridge.onMessage("test.run.now", run);
  bridge.onMessage("test.echo", function (args) { report("echo", args[0]); });
  bridge.onNotice("*", function (notice, text) { report("notice", text); });
  report("ready", "");
})();

// A second document of the same browser: registers the native message too.
bridge.onMessage("test.native", function (args) {
  bridge.send("test.report", ["frame", args]);
  return true;
});

// Walks the browser client's paths from a pack page when the test calls
// runChecks with the loopback server's base URL and the URL of a loopback
// port that refuses. Outcomes go to the native
// side as "test.report" with [what, ...values].
(function () {
  "use strict";
  function report(what, values) {
    bridge.send("test.report", [what].concat(values || []));
  }
  function failed(what) {
    return function (error) { report(what, ["failed", error.code, error.message]); };
  }

  window.runChecks = function (server, refused) {
    console.log("第一条");
    console.log("second", 2);

    window.open(server + "/popup");
    window.open("javascript:opener.bridge.send('test.report', ['javascript', 'ran'])");

    bridge.query("getUrl:" + server + "/ok").then(
      function (answer) { report("getUrl", ["ok", answer]); }, failed("getUrl"));

    bridge.query("EncryptData:abc").then(function (sealed) {
      return bridge.query("DecryptData:" + bridge.parseReply(sealed).result).then(
        function (opened) { report("cipher", [sealed, opened]); });
    }).catch(failed("cipher"));

    var frame = document.createElement("iframe");
    frame.src = refused;
    document.body.appendChild(frame);
  };
  report("loaded", [location.pathname]);
})();

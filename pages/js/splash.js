// The version from the window, and the main page's status notices.
(function () {
  "use strict";
  var version = document.getElementById("version");
  var status = document.getElementById("status");
  bridge.request("qz.action.GetHintText", [], 5000).then(function (args) {
    // The label shows only with its number.
    var number = args && typeof args[0] === "string" ? args[0] : "";
    if (number !== "") version.textContent = "版本 " + number;
  }, function () {});
  bridge.onNotice("splash", "status", function (notice) {
    status.textContent = notice && notice.val != null ? String(notice.val) : "";
  });
})();

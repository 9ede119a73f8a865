// The alert, confirm and prompt windows: the text comes from the window and
// goes in as text only; OK sends the message the body's data-ok names, Cancel
// and the close button "qz.action.exit"; Enter and Escape do the same.
(function () {
  "use strict";
  var OK = document.body.getAttribute("data-ok") || "qz.action.exit";
  var CANCEL = "qz.action.exit";
  var message = document.getElementById("message");
  bridge.titleWidgets(".title-bar .close-button");
  bridge.onMessage("qz.action.getalertmsg", function (args) {
    message.textContent = args && typeof args[0] === "string" ? args[0] : "";
  });
  bridge.send("qz.action.getalertmsg", []);
  function ok() { bridge.send(OK, []); }
  function cancel() { bridge.send(CANCEL, []); }
  document.getElementById("ok").addEventListener("click", ok);
  document.getElementById("close").addEventListener("click", cancel);
  var cancelButton = document.getElementById("cancel");
  if (cancelButton) cancelButton.addEventListener("click", cancel);
  document.addEventListener("keydown", function (e) {
    if (e.key === "Enter") { e.preventDefault(); ok(); }
    else if (e.key === "Escape") { e.preventDefault(); cancel(); }
  });
  var input = document.getElementById("input");
  if (input) input.focus();
})();

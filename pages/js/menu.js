// Each item tells the main page its name.
(function () {
  "use strict";
  var items = document.querySelectorAll(".item");
  for (var i = 0; i < items.length; i++) {
    items[i].addEventListener("click", function (e) {
      var name = e.currentTarget.getAttribute("data-name");
      bridge.send("qz.action.PopupToMainMsg", [JSON.stringify({ type: "menu", name: name })]);
    });
  }
  // Notices from the main window are accepted and need nothing here.
  bridge.onMessage("qz.action.MainToPopupMsg", function () {});
})();

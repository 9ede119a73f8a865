// Reports what the window gives it: clicks with their detail, typed text,
// scrolling and notices, and where its controls are.
(function () {
  "use strict";
  function centre(id) {
    var b = document.getElementById(id).getBoundingClientRect();
    return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
  }
  document.getElementById("press").addEventListener("click", function (e) {
    bridge.send("test.click", [e.detail]);
  });
  document.getElementById("text").addEventListener("input", function (e) {
    bridge.send("test.input", [e.target.value]);
  });
  document.getElementById("box").addEventListener("scroll", function (e) {
    bridge.send("test.scroll", [e.target.scrollTop]);
  });
  bridge.onNotice("*", function (notice, text) {
    bridge.send("test.notice", [text]);
  });
  bridge.titleWidgets("#close");
  function layout() {
    bridge.send("test.layout", centre("press").concat(centre("text"), centre("box")));
  }
  if (document.readyState === "complete") layout();
  else window.addEventListener("load", layout);
})();

// Shows the character the window holds (asked again whenever the window
// comes back) and tells the main page the user's choice, as text only.
(function () {
  "use strict";
  var first = "";
  var role = document.getElementById("role");
  function field(parent, cls, text) {
    var div = document.createElement("div");
    if (cls) div.className = cls;
    div.textContent = text;
    parent.appendChild(div);
  }
  function show(args) {
    args = args || [];
    first = typeof args[0] === "string" ? args[0] : "";
    var data = null;
    try { data = JSON.parse(first); } catch (e) { data = null; }
    role.textContent = "";
    if (data && typeof data === "object") {
      field(role, "name", data.Name != null ? String(data.Name) : "");
      field(role, "", "服务器：" + (data.Realm != null ? String(data.Realm) : ""));
      field(role, "", "等级：" + (data.Level != null ? String(data.Level) : "") +
            "　职业：" + (data.Class != null ? String(data.Class) : ""));
    } else {
      field(role, "", first);
    }
    document.getElementById("line").textContent = typeof args[1] === "string" ? args[1] : "";
    var n = typeof args[3] === "number" ? args[3] : 0;
    document.getElementById("waiting").textContent = n > 0 ? "还有 " + n + " 个角色待绑定" : "";
  }
  function ask() { bridge.send("qz.action.get_bind_item", []); }
  function choose(name, done) {
    bridge.send("qz.action.BindToMainMsg",
                [JSON.stringify({ type: "RoleBind", name: name, val: first })]);
    bridge.send(done, []);
  }
  bridge.titleWidgets(".title-bar .close-button");
  bridge.onMessage("qz.action.get_bind_item", show);
  document.getElementById("close").addEventListener("click", function () {
    bridge.send("qz.action.exit", []);
  });
  document.getElementById("bind").addEventListener("click", function () {
    choose("RoleBind_Bind", "qz.action.bindok");
  });
  document.getElementById("ignore").addEventListener("click", function () {
    choose("RoleBind_Ignore", "qz.action.bindcancel");
  });
  window.addEventListener("focus", ask);
  ask();
})();

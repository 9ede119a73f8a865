// The main page: the title strip, the views and the dialogs inside the
// window, driven by the main window's replies, messages and notices.
// Server and file texts go in as text only. The password goes into the
// sign-in request alone: its input is emptied as the request leaves, and it
// is never stored, logged or put into the page.
(function (global) {
  "use strict";

  // Bounds of every wait on the main window, in milliseconds.
  var T = {
    request: 10000,   // an ordinary reply
    load: 90000,      // the start-up load
    progress: 30000,  // a download that reports progress: since its last report
    long: 180000,     // a download that reports nothing on the way
    toast: 4000
  };

  var VIEWS = ["home", "base", "single", "tools", "more"];
  var TAGS = { home: 1, base: 2, single: 3, tools: 4, more: 5, config: 6, changelog: 7,
               feedback: 8, font: 9, wtf: 10, login: 11 };
  var CONFIG_KEYS = ["autoupdate", "autoupdate_once", "launch_with_windows",
                     "min_to_tray_with_windows", "close_alert", "closetype",
                     "showtype_start_game", "show_changelog", "game_path", "isolation",
                     "account_save", "account_name", "original", "modelreplace"];

  var state = {
    view: "home",
    booted: false,          // initBaseData_OK came
    loadError: false,
    firstrun: false,
    config: null,
    defaults: null,
    configInvalid: false,
    selfInfo: null,
    user: null,             // {name, id} while signed in
    loginUrl: "",           // the passport server's sign-in address
    loginBusy: false,
    feedbackUrl: "",        // where feedback is posted
    feedbackBusy: false,
    feedbackReason: "",     // why the last feedback failed
    reasons: {},            // notice type -> the code of its last failure
    listInfo: {},           // single add-on name -> {title, notes, version}
    queued: [],             // dialogs waiting for the one that is open
    packStep: "",           // how far the base pack got in this check
    deleting: [],           // single add-ons whose delete awaits its result
    bound: [],              // characters bound to an account: {account, realm, name}
    wtfAccount: "",         // the account of the import or export under way
    updating: false,
    update: "idle",         // idle, checking, waiting, repairing, done, failed
    updateText: "",
    wait: "",               // the step whose dialog is open
    progress: 0,
    notes: "",
    names: [],
    installed: {},
    single: {},             // name -> percent while downloading
    running: null,          // the single add-on operation that runs
    queue: [],
    batch: "",
    base: [],
    news: [],
    changelog: [],
    override: null,
    original: "",
    model: "",
    fonts: {},
    accounts: [],
    roles: [],
    role: "",
    gameButton: true,
    gameError: "",
    timeouts: [],
    toasts: [],
    opened: [],
    overlays: {},
    download: null
  };

  function $(id) { return document.getElementById(id); }
  function Q(name) { return "qz.action." + name; }
  function send(name, args) { bridge.send(Q(name), args || []); }
  function node(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text != null) n.textContent = String(text);
    return n;
  }
  function clear(n) { while (n.firstChild) n.removeChild(n.firstChild); }
  function text(v) { return typeof v === "string" ? v : ""; }
  function parse(t) {
    if (typeof t !== "string") return null;
    try { return JSON.parse(t); } catch (e) { return null; }
  }
  function isObject(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }
  function on(id, fn) { $(id).addEventListener("click", fn); }
  // A line of a dialog; a failure shows in the failure colour.
  function say(el, t, failed) {
    el.textContent = t;
    el.classList.toggle("failed", !!failed);
  }

  var toastTimer = null;
  function toast(t) {
    state.toasts.push(t);
    var el = $("toast");
    el.textContent = t;
    el.classList.add("on");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.classList.remove("on"); }, T.toast);
  }

  // A failure's reason in words. The main window sends the reason's code as
  // a notice of its own ("<type>_fail_reason") just before the failure; the
  // places name what the operation talks to, writes and unpacks.
  var PLACES = {
    update: { server: "更新服务器", target: "游戏目录", file: "更新文件" },
    single_addon: { server: "插件服务器", target: "游戏目录", file: "插件包" },
    wtf: { server: "云端服务器", target: "游戏目录", file: "配置文件",
           missing: "所选配置文件不存在" },
    wtf_export: { server: "云端服务器", target: "所选位置", file: "配置文件",
                  missing: "所选位置不存在" },
    cloud: { server: "云端服务器", target: "游戏目录", file: "云端配置" }
  };
  function reasonText(code, where) {
    var at = PLACES[where] || PLACES.update;
    switch (code) {
      case "cancelled": return "已取消";
      case "network": return "无法连接" + at.server;
      case "server": return at.server + "返回错误";
      case "disk_full": return "磁盘空间不足";
      case "permission": return "无法写入" + at.target + "（只读或没有权限）";
      case "damaged": return at.file + "已损坏";
      case "missing": if (at.missing) return at.missing; break;
    }
    return "原因未知，详见 debug.log";
  }
  // The reason noted for `type`, taken once.
  function takeReason(type) {
    var code = state.reasons[type] || "";
    delete state.reasons[type];
    return code;
  }

  function timedOut(name) {
    state.timeouts.push(name);
    toast("等待应答超时（" + name + "），请稍后重试");
  }

  // A request with its bound: the reply's arguments, or null after the
  // time-out (which has told the user).
  function ask(name, args, ms) {
    return bridge.request(Q(name), args || [], ms || T.request).then(
      function (a) { return a; },
      function () { timedOut(name); return null; });
  }

  // A download-bound request: it waits while progress keeps coming and ends
  // once progress has stopped for T.progress.
  function askDownload(name, args) {
    return new Promise(function (resolve) {
      var done = false, watch = null;
      function end(value) {
        if (done) return;
        done = true;
        clearTimeout(watch);
        if (state.download && state.download.name === name) state.download = null;
        resolve(value);
      }
      function arm() {
        clearTimeout(watch);
        watch = setTimeout(function () { timedOut(name); end(null); }, T.progress);
      }
      state.download = { name: name, touch: arm };
      arm();
      bridge.request(Q(name), args || []).then(end, function () { end(null); });
    });
  }

  var loadingCount = 0;
  function loading(kind, fn) {
    loadingCount++;
    $("loading").classList.add("on");
    ask(kind === "activity" ? "startActivityLoading" : "startLoading");
    return Promise.resolve().then(fn).then(function (v) { return v; }, function () { return null; })
      .then(function (v) {
        ask(kind === "activity" ? "endActivityLoading" : "endLoading").then(function () {
          if (--loadingCount <= 0) { loadingCount = 0; $("loading").classList.remove("on"); }
        });
        return v;
      });
  }

  function splash(t) {
    send("MainToSplashMsg", [JSON.stringify({ type: "splash", name: "status", val: t })]);
  }

  // ---- Views and dialogs ----

  function showView(name) {
    if (VIEWS.indexOf(name) < 0) return;
    state.view = name;
    var views = document.querySelectorAll(".view");
    for (var i = 0; i < views.length; i++)
      views[i].classList.toggle("active", views[i].id === "view-" + name);
    var tabs = document.querySelectorAll(".tab");
    for (var j = 0; j < tabs.length; j++)
      tabs[j].classList.toggle("active", tabs[j].getAttribute("data-view") === name);
    send("FuncStatistics", [TAGS[name]]);
    if (state.booted) send("SetProfileInt", ["last_view", VIEWS.indexOf(name)]);
    if (name === "base") loadBase();
    else if (name === "single") loadInstalled();
    else if (name === "tools") loadTools();
  }

  function showError() {
    var views = document.querySelectorAll(".view");
    for (var i = 0; i < views.length; i++)
      views[i].classList.toggle("active", views[i].id === "view-error");
    state.view = "error";
  }

  function overlay(name, open) {
    state.overlays[name] = !!open;
    $("dlg-" + name).classList.toggle("open", !!open);
    if (open && TAGS[name]) send("FuncStatistics", [TAGS[name]]);
    if (!open && IN_TURN.indexOf(name) >= 0) nextInTurn();
  }

  // The dialogs that come by themselves (questions of an update, the change
  // log, the game path) show one at a time: a later one waits in turn.
  var IN_TURN = ["ask", "changelog", "gamepath"];
  function turnTaken() {
    return IN_TURN.some(function (n) { return state.overlays[n] === true; });
  }
  function inTurn(name, open) {
    if (turnTaken() && state.overlays[name] !== true) {
      state.queued.push({ name: name, open: open });
      return;
    }
    open();
  }
  function nextInTurn() {
    while (state.queued.length && !turnTaken()) state.queued.shift().open();
  }
  function dropQueued(name) {
    state.queued = state.queued.filter(function (q) { return q.name !== name; });
  }

  // ---- Start ----

  var loadTimer = null;
  function startLoad() {
    state.loadError = false;
    splash("正在加载数据…");
    clearTimeout(loadTimer);
    loadTimer = setTimeout(function () {
      timedOut("initBaseData");
      loadFailed();
    }, T.load);
    send("initBaseData");
  }

  function loadFailed() {
    clearTimeout(loadTimer);
    state.loadError = true;
    send("exitSplash");
    showError();
  }

  function loaded() {
    clearTimeout(loadTimer);
    state.loadError = false;
    splash("加载完成");
    send("exitSplash");
    send("CheckUpdate");
    // Home first, without overwriting the view remembered from last time.
    showView("home");
    state.booted = true;
    ask("GetSelfInfo").then(function (a) {
      var info = a ? parse(a[0]) : null;
      if (!isObject(info)) return;
      state.selfInfo = info;
      $("self-version").textContent = text(info.Version);
      $("status-version").textContent = "版本 " + text(info.Version);
    });
    var config = ask("GetConfig").then(function (a) { if (a) takeConfig(a[0]); });
    ask("get_login_info").then(function (a) {
      // Signed in again at start, with the last sign-in's token and user id,
      // when the user asked for it.
      if (!a || a[2] !== true || text(a[0]) === "" || text(a[1]) === "") return;
      ask("GetProfileString", ["login_uid"]).then(function (r) {
        var uid = r ? text(r[0]) : "";
        if (uid !== "") signIn(text(a[0]), uid);
      });
    });
    var seen = ask("GetProfileString", ["changelog_seen"]);
    Promise.all([config, seen]).then(function (r) {
      var latest = state.changelog.length ? text(state.changelog[0].time) : "";
      var last = r[1] ? text(r[1][0]) : "";
      if (latest !== "" && latest !== last) {
        send("SetProfileString", ["changelog_seen", latest]);
        if (state.config && state.config.show_changelog === true) send("changelog_show");
      }
    });
    ask("GetProfileString", ["bound_roles"]).then(function (a) { if (a) takeBound(a[0]); });
    ask("GetProfileInt", ["last_view"]).then(function (a) {
      var index = a && typeof a[0] === "number" ? a[0] : 0;
      if (index > 0 && index < VIEWS.length && state.view === "home") showView(VIEWS[index]);
    });
    loadInstalled();
  }

  // ---- Settings ----

  function takeConfig(t) {
    var doc = parse(t);
    if (!isObject(doc)) {
      state.configInvalid = true;
      $("config-message").textContent = "设置内容无效，未作更改";
      return;
    }
    state.configInvalid = false;
    state.config = doc;
    $("config-message").textContent = "";
    fillConfig(doc);
  }

  function fillConfig(doc) {
    var inputs = $("config-body").querySelectorAll("[data-key]");
    for (var i = 0; i < inputs.length; i++) {
      var input = inputs[i], key = input.getAttribute("data-key"), v = doc[key];
      if (input.type === "checkbox") input.checked = v === true;
      else if (input.type === "radio") input.checked = v === input.value;
      else input.value = typeof v === "string" ? v : "";
    }
    $("app-name").textContent = text(doc.app_name) || "-";
  }

  function formConfig() {
    var doc = {};
    var base = state.config || state.defaults || {};
    for (var k in base) if (Object.prototype.hasOwnProperty.call(base, k)) doc[k] = base[k];
    var inputs = $("config-body").querySelectorAll("[data-key]");
    for (var i = 0; i < inputs.length; i++) {
      var input = inputs[i], key = input.getAttribute("data-key");
      if (input.type === "checkbox") doc[key] = input.checked;
      else if (input.type === "radio") { if (input.checked) doc[key] = input.value; }
      else doc[key] = input.value;
    }
    return doc;
  }

  // Stores a whole document; a changed game path reloads the base pack.
  function storeConfig(doc) {
    var before = state.config ? text(state.config.game_path) : "";
    var t = JSON.stringify(doc);
    if (!isObject(parse(t))) return false;
    send("SetConfig", [t]);
    state.config = doc;
    if (text(doc.game_path) !== before) send("BaseAddon_ReloadViewData");
    return true;
  }

  // Whether a file or folder is there, as the native side sees it.
  function pathExists(path) {
    return bridge.query("isFileExist:" + path).then(function (r) { return text(r) === "{ret:true}"; },
                                                   function () { return false; });
  }

  function pickFile(title, start, type, save) {
    var request = (save ? "SaveFile:" : "OpenFile:") + title + "|" + (start || "C:\\") + "|" + type;
    return bridge.query(request).then(function (path) { return text(path); },
                                      function () { return ""; });
  }

  // ---- Servers the page posts to ----

  function isHttp(url) { return /^https?:\/\/[^|]+$/i.test(url); }

  // Why a post through the query bridge failed: the bridge's network text
  // ends in "[code]", 0 when the server answered with another status.
  function postFailure(error, server) {
    var m = /\[(-?\d+)\]/.exec(error && typeof error.message === "string" ? error.message : "");
    return m && m[1] === "0" ? server + "返回错误" : "无法连接" + server;
  }

  // The server's own words for a refusal ("error <message>"), kept short.
  function refusal(answer, server) {
    var words = text(answer).replace(/^\s*error\s*/i, "").replace(/\s+/g, " ").trim();
    if (words === "") return server + "拒绝了请求";
    return words.length > 60 ? words.substring(0, 60) + "…" : words;
  }

  // A passport answer: "success", one separator character, the user id, the
  // same separator, the token; null for anything else.
  function passportAnswer(answer) {
    var t = text(answer).replace(/[\r\n]+$/, "");
    if (t.indexOf("success") !== 0 || t.length < 11) return null;
    var separator = t.charAt(7), rest = t.substring(8);
    var at = rest.indexOf(separator);
    if (at <= 0 || at === rest.length - 1) return null;
    return { uid: rest.substring(0, at), token: rest.substring(at + 1) };
  }

  // ---- Login ----

  function signIn(name, uid) {
    send("login_success", [JSON.stringify({ user_name: name, user_id: uid })]);
  }

  function loginMessage(t, failed) { say($("login-message"), t, failed); }

  // Posts the account and password to the passport server; only its
  // "success" answer signs in, and the token it gives is what is kept.
  function submitLogin() {
    if (state.loginBusy) return;
    var user = $("login-user").value.trim();
    var input = $("login-password");
    if (user === "") { loginMessage("请输入账号", true); return; }
    if (input.value === "") { loginMessage("请输入密码", true); return; }
    if (!isHttp(state.loginUrl)) { loginMessage("登录失败：登录地址未设置", true); return; }
    var body = "user=" + encodeURIComponent(user) + "&password=" + encodeURIComponent(input.value);
    input.value = "";
    var auto = $("login-auto").checked;
    state.loginBusy = true;
    $("login-ok").disabled = true;
    loginMessage("正在登录…");
    function done(why) {
      state.loginBusy = false;
      $("login-ok").disabled = false;
      loginMessage(why ? "登录失败：" + why : "", !!why);
    }
    bridge.query("postUrl:" + state.loginUrl + "|" + body).then(function (answer) {
      var signed = passportAnswer(answer);
      if (!signed) { done(refusal(answer, "登录服务器")); return; }
      done("");
      send("set_login_info", [user, signed.token, auto]);
      send("SetProfileString", ["login_uid", signed.uid]);
      signIn(user, signed.uid);
    }, function (e) { done(postFailure(e, "登录服务器")); });
  }

  // ---- Feedback ----

  // Posts the text to the feedback server; the main window hears the real
  // result, and the reason of a failure stays for its answer.
  function submitFeedback() {
    if (state.feedbackBusy) return;
    var content = $("feedback-text").value.trim();
    if (content === "") { say($("feedback-result"), "请填写反馈内容", true); return; }
    function done(ok, why) {
      state.feedbackBusy = false;
      $("feedback-submit").disabled = false;
      state.feedbackReason = why;
      send("submit_feedback", [ok]);
    }
    if (!isHttp(state.feedbackUrl)) { done(false, "反馈地址未设置"); return; }
    state.feedbackBusy = true;
    $("feedback-submit").disabled = true;
    say($("feedback-result"), "正在提交…", false);
    bridge.query("postUrl:" + state.feedbackUrl + "|content=" + encodeURIComponent(content)).then(
      function (answer) {
        if (text(answer).indexOf("success") === 0) done(true, "");
        else done(false, refusal(answer, "反馈服务器"));
      },
      function (e) { done(false, postFailure(e, "反馈服务器")); });
  }

  function showUser() {
    $("user-button").textContent = state.user ? state.user.name : "未登录";
    $("login-form").style.display = state.user ? "none" : "block";
    $("login-signed").style.display = state.user ? "block" : "none";
    $("login-name").textContent = state.user ? state.user.name : "";
    $("login-ok").style.display = state.user ? "none" : "";
    $("login-logout").style.display = state.user ? "" : "none";
  }

  // ---- Updates ----

  var STEP_TEXT = {
    update_start: "正在检查更新…",
    update_Client_start: "正在检查客户端版本…",
    update_SingleAddons_start: "正在获取单体插件列表…",
    update_BaseAddons_start: "正在获取基础插件文件列表…",
    update_BaseAddonsPlugin_start: "正在检查基础插件…"
  };

  function setUpdate(kind, t) {
    state.update = kind;
    state.updateText = t;
    var el = $("update-state");
    el.textContent = t;
    el.className = "update-state" + (kind === "failed" ? " failed" : kind === "done" ? " done" : "");
    $("update-text-home").textContent = t;
    $("status-update").textContent = t;
  }

  function setProgress(p) {
    p = Math.max(0, Math.min(100, Math.round(Number(p) || 0)));
    state.progress = p;
    $("update-fill").style.width = p + "%";
    $("update-percent").textContent = p + "%";
  }

  function setNotes(t) {
    state.notes = t;
    $("update-notes").textContent = t;
  }

  function setRunning(running) {
    if (state.updating === running) return;
    state.updating = running;
    send("MainToPopupMsg", [JSON.stringify({ type: "menu", name: "update_state", val: running })]);
  }

  // A question; every button closes it before its action runs. The last
  // button is the default: the highlighted one, with the focus.
  function askUser(title, message, items, buttons, step) {
    state.wait = step || "";
    inTurn("ask", function () {
      $("ask-title").textContent = title;
      $("ask-text").textContent = message;
      var list = $("ask-list");
      clear(list);
      for (var i = 0; i < items.length; i++) list.appendChild(node("li", "", items[i]));
      var box = $("ask-buttons");
      clear(box);
      var last = null;
      buttons.forEach(function (b, n) {
        var button = node("button", "button" + (n < buttons.length - 1 ? " secondary" : ""), b.label);
        button.id = "ask-" + b.id;
        button.addEventListener("click", function () {
          closeAsk();
          b.run();
        });
        box.appendChild(button);
        last = button;
      });
      overlay("ask", true);
      if (last) last.focus();
    });
  }

  function closeAsk() {
    state.wait = "";
    dropQueued("ask");
    if (state.overlays.ask) overlay("ask", false);
  }

  function askContinue(step, title, message, go, stop) {
    askUser(title, message, [], [
      { id: "cancel", label: stop || "取消", run: function () { send("Update_Cancel"); } },
      { id: "start", label: go || "继续", run: function () { send("Update_Start"); } }
    ], step);
  }

  function onUpdate(n) {
    var name = String(n.name), val = n.val;
    if (STEP_TEXT[name]) {
      if (name === "update_start") {
        setRunning(true);
        setProgress(0);
        setNotes("");
        state.packStep = "";
        delete state.reasons.update;
      }
      if (name === "update_BaseAddonsPlugin_start") state.packStep = "checking";
      setUpdate("checking", STEP_TEXT[name]);
      return;
    }
    switch (name) {
      case "update_installer_refused":
        // The full installer cannot run here: the update goes on through the
        // updater, which the next step offers.
        state.notes = "完整安装包无法在本系统上运行，将改用更新程序更新客户端。";
        $("update-notes").textContent = state.notes;
        setUpdate("checking", "完整安装包无法使用");
        break;
      case "update_Client_end":
        if (val === "UPDATE_STATUS_ERR_NO_NEED_UPDATE") {
          setUpdate("checking", "客户端已是最新版本");
        } else if (val === "UPDATE_STATUS_ERR_NEED_UPDATE") {
          setUpdate("waiting", "发现新版本客户端");
          askContinue(name, "客户端更新", "发现新版本客户端，是否立即更新？", "立即更新", "暂不更新");
        } else {
          setUpdate("waiting", "客户端版本检查失败");
          askContinue(name, "客户端更新", "客户端版本检查失败（" + text(val) + "），是否继续检查插件？");
        }
        break;
      case "update_SingleAddons_end":
        if (val === "true") setUpdate("checking", "单体插件列表已更新");
        else {
          setUpdate("waiting", "单体插件列表获取失败");
          askContinue(name, "插件更新", "单体插件列表获取失败，是否继续检查基础插件？");
        }
        break;
      case "update_BaseAddons_end":
        if (val === "true") setUpdate("checking", "基础插件文件列表已获取");
        else {
          setUpdate("waiting", "基础插件文件列表获取失败");
          askContinue(name, "插件更新", "基础插件文件列表获取失败，请稍后重试。", "确定", "取消");
        }
        break;
      case "update_BaseAddonsPlugin_wait":
        state.packStep = "repairing";
        if (val === "auto") {
          // The automatic repair: it starts now, nothing to ask.
          setUpdate("repairing", "正在修复基础插件…");
          break;
        }
        setUpdate("waiting", "基础插件有文件需要修复");
        askContinue(name, "基础插件修复", "基础插件有文件需要更新，是否立即修复？", "立即修复", "取消");
        break;
      case "update_SetUpdateProgress":
        state.packStep = "repairing";
        if (state.wait === "update_BaseAddonsPlugin_wait") closeAsk();
        if (state.update !== "repairing") setUpdate("repairing", "正在修复基础插件…");
        setProgress(val);
        break;
      case "update_SetUpdateNotes":
        if (state.wait === "update_BaseAddonsPlugin_wait") closeAsk();
        setNotes(text(val));
        break;
      case "SetUpdateBtnState":
        $("base-check").disabled = val === false;
        $("update-cancel").disabled = val !== false;
        if (val === false && state.wait === "update_BaseAddonsPlugin_wait") closeAsk();
        if (val === false) state.packStep = "repairing";
        if (val === false && state.update !== "repairing") setUpdate("repairing", "正在修复基础插件…");
        break;
      case "update_BaseAddonsPlugin_end": {
        // The repair's own lines are over, whatever its end.
        setNotes("");
        $("update-cancel").disabled = true;
        $("base-check").disabled = false;
        if (val === "true") {
          state.packStep = "done";
          setProgress(100);
          setUpdate("done", "基础插件已是最新");
          break;
        }
        state.packStep = "failed";
        var reason = takeReason("update");
        if (reason === "cancelled") {
          // The user's own cancel: nothing to ask, the check ends here.
          setUpdate("failed", "基础插件修复已取消");
          send("Update_Cancel");
          break;
        }
        var why = "基础插件修复失败：" + reasonText(reason, "update");
        setUpdate("failed", why);
        askContinue(name, "基础插件修复", why + "。是否继续检查其余插件？", "继续检查", "结束");
        break;
      }
      case "update_Obsolete_wait": {
        var list = parse(text(val)), items = [];
        if (Array.isArray(list)) {
          for (var i = 0; i < list.length; i++) {
            if (!isObject(list[i])) continue;
            items.push(text(list[i].plugin_name) + "（" + Number(list[i].plugin_number || 0) + " 个文件）");
          }
        }
        // These are the user's own add-ons as far as the client knows:
        // keeping them is the default, moving them aside is a choice.
        askUser("其他插件", "以下插件不由本程序管理。可以保留它们，或移到 Interface.obsoleted 文件夹" +
                "（需要时可以移回）：", items, [
          { id: "later", label: "暂不处理", run: function () { send("Update_Cancel"); } },
          { id: "isolate", label: "移走", run: function () { send("Obsolete_Set", [1]); send("Update_Start"); } },
          { id: "keep", label: "保留", run: function () { send("Obsolete_Set", [0]); send("Update_Start"); } }
        ], name);
        break;
      }
      case "update_end":
        setRunning(false);
        if (state.wait !== "") closeAsk();
        setNotes("");
        if (val === "update_success") {
          setUpdate("done", "更新完成");
        } else if (state.update !== "failed") {
          // A check that found every pack file right had nothing to repair.
          if (state.packStep === "checking") {
            setProgress(100);
            setUpdate("done", "基础插件已是最新");
          } else {
            setUpdate("idle", "检查结束");
          }
        }
        $("base-check").disabled = false;
        $("update-cancel").disabled = true;
        if (state.view === "base") loadBase();
        break;
      case "update_SetGamePath":
        openGamePath();
        break;
      case "update_fail_reason":
        state.reasons.update = text(val);
        break;
      default:
        return false;
    }
  }

  function openGamePath() {
    inTurn("gamepath", function () {
      $("gamepath-input").value = state.config ? text(state.config.game_path) : "";
      $("gamepath-message").textContent = "";
      overlay("gamepath", true);
    });
  }

  // ---- Base pack ----

  function loadBase() {
    return loading("load", function () {
      return ask("BaseAddon_GetBaseAddonsInfo").then(function (a) {
        if (!a) return;
        var list = parse(a[0]);
        state.base = Array.isArray(list) ? list.filter(isObject) : [];
        renderBase();
      });
    });
  }

  var baseShown = "";
  function renderBase() {
    var box = $("base-list");
    var shown = JSON.stringify(state.base);
    if (shown === baseShown) return;
    baseShown = shown;
    clear(box);
    $("base-count").textContent = "共 " + state.base.length + " 个插件";
    if (!state.base.length) { box.appendChild(node("div", "empty", "暂无插件信息")); return; }
    state.base.forEach(function (addon) {
      var row = node("div", "item");
      row.setAttribute("data-folder", text(addon.forder));
      row.appendChild(node("span", "name", text(addon.name) || text(addon.forder)));
      row.appendChild(node("span", "notes", text(addon.notes)));
      row.appendChild(node("span", "author", text(addon.author)));
      var sw = node("input", "switch");
      sw.type = "checkbox";
      sw.checked = addon.install === true;
      sw.addEventListener("change", function () {
        addon.install = sw.checked;
        var flags = state.base.map(function (x) { return { name: text(x.forder), install: x.install === true }; });
        send("BaseAddon_SetBaseAddonsState", [JSON.stringify(flags)]);
      });
      row.appendChild(sw);
      box.appendChild(row);
    });
  }

  // ---- Single add-ons ----

  // True once the list is in (false after a time-out).
  function loadInstalled() {
    return ask("SingleAddon_GetAllInstalledInfo").then(function (a) {
      if (!a) return false;
      var list = a.length ? parse(a[0]) : [];
      var map = {};
      if (Array.isArray(list)) {
        list.forEach(function (x) { if (isObject(x) && text(x.name) !== "") map[x.name] = x; });
      }
      state.installed = map;
      // The dot on the tab shows while an installed add-on has an update.
      $("single-badge").classList.toggle("on", anyOutdated());
      renderSingle();
      return true;
    });
  }

  // Switches add-ons on or off and reads back what the game's files now
  // hold: a switch they did not take (a read-only game folder, no character
  // yet) is said, and the rows show the files' state. `names` empty: every
  // installed add-on.
  function switchAddOns(names, on) {
    var all = names.length === 0;
    if (all) {
      names = Object.keys(state.installed);
      send("SingleAddon_Installed_SetUsingStatus", [on]);
    } else {
      send("SingleAddon_SetUsingStatus", [names[0], on]);
    }
    // The switched rows are drawn again even when nothing changed: a switch
    // the files did not take must not stay where the click left it.
    names.forEach(function (n) { delete singleRows[n]; });
    loadInstalled().then(function (loaded) {
      if (!loaded) return;
      var want = on ? "enable" : "disable";
      var missed = names.filter(function (n) {
        return state.installed[n] && state.installed[n].state !== want;
      });
      if (missed.length === 0) return;
      var what = (on ? "启用" : "禁用") + "失败：";
      toast((all ? "全部" + what : titleOf(missed[0]) + " " + what) +
            "插件开关未能写入游戏设置（AddOns.txt），详见 debug.log");
    });
  }

  function anyOutdated() {
    return Object.keys(state.installed).some(function (n) { return state.installed[n].update === "true"; });
  }

  // What the list says of an add-on beyond its folder name.
  function takeListInfo(list) {
    var info = {};
    if (Array.isArray(list)) {
      list.forEach(function (x) {
        if (!isObject(x) || text(x.name) === "") return;
        info[x.name] = { title: text(x.title), notes: text(x.notes), version: text(x.version) };
      });
    }
    state.listInfo = info;
    renderSingle();
  }
  function titleOf(name) {
    var info = state.listInfo[name];
    return info && info.title !== "" ? info.title : name;
  }

  function singleNames() {
    var seen = {}, names = [];
    state.names.concat(Object.keys(state.installed)).forEach(function (n) {
      if (typeof n === "string" && n !== "" && !seen[n]) { seen[n] = true; names.push(n); }
    });
    return names;
  }

  // Only the rows whose add-on changed are drawn again; the others stay the
  // same elements in their places, so that a click is not lost with a row
  // replaced under it (a reload's answer, another add-on's download or
  // switch ending).
  var singleRows = {};
  function renderSingle() {
    var box = $("single-list");
    var filter = $("single-search").value.trim().toLowerCase();
    $("single-update-all").disabled = !anyOutdated() || !!(state.running && state.running.kind === "all");
    var names = singleNames().filter(function (n) {
      return !filter || n.toLowerCase().indexOf(filter) >= 0 ||
             titleOf(n).toLowerCase().indexOf(filter) >= 0;
    });
    var drawn = {};
    var rows = names.map(function (name) {
      var facts = rowFacts(name), key = JSON.stringify(facts), old = singleRows[name];
      drawn[name] = old && old.key === key ? old : { key: key, row: singleRow(name, facts) };
      return drawn[name].row;
    });
    singleRows = drawn;
    if (!rows.length) {
      if (!box.querySelector(".empty")) {
        clear(box);
        box.appendChild(node("div", "empty", "暂无插件"));
      }
      return;
    }
    // Rows already in their place are left where they are.
    var at = box.firstChild;
    rows.forEach(function (row) {
      if (at === row) at = at.nextSibling;
      else box.insertBefore(row, at);
    });
    while (at) {
      var next = at.nextSibling;
      box.removeChild(at);
      at = next;
    }
  }

  function opButton(label, cls, fn) {
    var b = node("button", "button" + (cls ? " " + cls : ""), label);
    b.addEventListener("click", fn);
    return b;
  }

  // Everything an add-on's row shows.
  function rowFacts(name) {
    return {
      info: state.installed[name] || null,
      about: state.listInfo[name] || { title: "", notes: "", version: "" },
      busy: !!(state.running && (state.running.name === name || state.running.kind === "all" &&
                                 state.single[name] != null)),
      queued: state.queue.some(function (op) { return op.name === name; }),
      progress: state.single[name] != null ? state.single[name] : null
    };
  }

  function singleRow(name, facts) {
    var info = facts.info, about = facts.about, busy = facts.busy, queued = facts.queued;
    var row = node("div", "item");
    row.setAttribute("data-name", name);
    var label = node("span", "label");
    label.appendChild(node("div", "title", titleOf(name)));
    if (about.title !== "" && about.title !== name) label.appendChild(node("div", "folder", name));
    row.appendChild(label);
    var st = node("span", "state", "未安装");
    if (info) {
      var outdated = info.update === "true";
      st.textContent = outdated ? "有更新" : info.state === "disable" ? "已禁用" :
                       info.state === "someenabled" ? "部分启用" : "已安装";
      st.className = "state" + (outdated ? " outdated" : info.state === "disable" ? "" : " installed");
    }
    row.appendChild(st);
    row.appendChild(node("span", "version", about.version));
    var notes = node("span", "notes", about.notes);
    notes.title = about.notes;
    row.appendChild(notes);
    var bar = node("div", "mini-bar");
    var fill = node("div");
    bar.appendChild(fill);
    if (busy || facts.progress !== null) {
      bar.classList.add("on");
      fill.style.width = (facts.progress || 0) + "%";
    }
    row.appendChild(bar);
    var ops = node("span", "ops");
    if (busy) {
      ops.appendChild(opButton("取消", "secondary op-cancel", function () { send("SingleAddon_Cancel"); }));
    } else if (queued) {
      ops.appendChild(node("span", "hint", "等待中"));
    } else if (!info) {
      ops.appendChild(opButton("安装", "op-install", function () { enqueue("install", name); }));
    } else {
      if (info.update === "true")
        ops.appendChild(opButton("更新", "op-update", function () { enqueue("update", name); }));
      ops.appendChild(opButton("删除", "secondary op-delete", function () {
        state.deleting.push(name);
        send("SingleAddon_Delete", [name]);
        loadInstalled();
      }));
      var sw = node("input", "switch op-switch");
      sw.type = "checkbox";
      sw.checked = info.state !== "disable";
      sw.addEventListener("change", function () { switchAddOns([name], sw.checked); });
      ops.appendChild(sw);
    }
    row.appendChild(ops);
    return row;
  }

  function enqueue(kind, name) {
    state.queue.push({ kind: kind, name: name || "" });
    renderSingle();
    runNext();
  }

  // Downloads run one at a time, as the main window runs them.
  function runNext() {
    if (state.running || !state.queue.length) return;
    var op = state.running = state.queue.shift();
    renderSingle();
    var work;
    if (op.kind === "all") {
      work = loading("activity", function () { return askDownload("SingleAddon_Installed_Update"); });
    } else {
      work = askDownload(op.kind === "install" ? "SingleAddon_Install" : "SingleAddon_Update", [op.name]);
    }
    delete state.reasons.single_addon;
    work.then(function (a) {
      if (a) {
        var ok = a[0] === true, cancelled = a[1] === true;
        var what = op.kind === "all" ? "全部更新" : titleOf(op.name);
        var reason = takeReason("single_addon");
        if (cancelled) toast(what + " 已取消");
        else if (ok) toast(what + " 已完成");
        // Without a reason nothing failed: there was nothing to update.
        else if (op.kind === "all" && reason === "") toast("没有需要更新的插件");
        else toast(what + (op.kind === "install" ? " 安装失败：" : op.kind === "update" ?
                   " 更新失败：" : " 失败：") + reasonText(reason, "single_addon"));
      }
      var check = op.kind === "all" ? Promise.resolve() :
        ask("SingleAddon_GetInstallStatus", [op.name]);
      return check;
    }).then(function () {
      state.single = {};
      state.batch = "";
      $("single-batch").textContent = "";
      state.running = null;
      return loadInstalled();
    }).then(runNext, runNext);
  }

  function onProgress(args) {
    var name = text(args[0]), got = Number(args[1]) || 0, total = Number(args[2]) || 0;
    var index = Number(args[3]) || 0, count = Number(args[4]) || 0;
    var pct = total > 0 ? Math.min(100, Math.floor(got * 100 / total)) : 0;
    state.single[name] = pct;
    if (state.download) state.download.touch();
    state.batch = "正在下载 " + name + (count > 1 ? "（" + (index + 1) + "/" + count + "）" : "") + " " + pct + "%";
    $("single-batch").textContent = state.batch;
    var rows = document.querySelectorAll("#single-list .item");
    for (var i = 0; i < rows.length; i++) {
      if (rows[i].getAttribute("data-name") !== name) continue;
      var bar = rows[i].querySelector(".mini-bar");
      bar.classList.add("on");
      bar.firstChild.style.width = pct + "%";
    }
  }

  // ---- Patch and tools ----

  var ORIGINAL = { Original_install: "已安装", Original_uninstall: "未安装" };
  var MODEL = { ModelReplace_install: "已安装", ModelReplace_uninstall: "未安装",
                ModelReplace_disabled: "暂不可用" };

  function loadTools() {
    ask("IsInstallOriginal").then(function (a) {
      if (a) setOriginal(a[0] === true ? "Original_install" : "Original_uninstall");
    });
    loadModel();
  }
  function loadModel() {
    ask("IsInstallModelReplace").then(function (a) {
      if (a && state.model !== "ModelReplace_disabled")
        setModel(a[0] === true ? "ModelReplace_install" : "ModelReplace_uninstall");
    });
  }
  function setOriginal(s) {
    if (!ORIGINAL[s]) return;
    state.original = s;
    $("original-state").textContent = ORIGINAL[s];
    // Only a patch that is there can be removed.
    $("original-uninstall").disabled = s !== "Original_install";
  }
  function setModel(s) {
    if (!MODEL[s]) return;
    state.model = s;
    $("model-state").textContent = MODEL[s];
    $("model-install").disabled = s !== "ModelReplace_uninstall";
  }

  // ---- Fonts and game configuration ----

  var SLOTS = { main: "主字体", chat: "聊天字体", fight: "战斗字体" };
  // The slots each font message changes.
  var FONT_SLOTS = { AddMainFont: ["main"], AddChatFont: ["chat"], AddFightFont: ["fight"],
                     AddAllFonts: ["main", "chat", "fight"], DelMainFont: ["main"],
                     DelChatFont: ["chat"], DelFightFont: ["fight"],
                     DelAllFonts: ["main", "chat", "fight"] };
  // The game knows a replaced font only by its own fixed file name: the
  // name of the file the user chose is kept under the page's own key.
  function fontKey(slot) { return "font_name_" + slot; }
  function loadFonts() {
    ask("GetFonts").then(function (a) {
      var fonts = a ? parse(a[0]) : null;
      if (!isObject(fonts)) return;
      state.fonts = fonts;
      var rows = document.querySelectorAll(".font-row");
      for (var i = 0; i < rows.length; i++) showFont(rows[i], text(fonts[rows[i].getAttribute("data-slot")]));
    });
  }
  function showFont(row, file) {
    var cell = row.querySelector(".font-file");
    if (file === "") { cell.textContent = "游戏默认"; return; }
    ask("GetProfileString", [fontKey(row.getAttribute("data-slot"))]).then(function (a) {
      var chosen = a ? text(a[0]) : "";
      cell.textContent = chosen !== "" ? chosen : "已替换";
    });
  }
  // After a font message: the chosen file's name (empty: the game's own
  // font again) goes under the slots it changed, then the rows are read.
  function fontResult(name, a, ok, chosen) {
    var done = a ? a[0] === true : false;
    $("font-message").textContent = a ? (done ? ok : "操作失败") : "";
    if (done) {
      (FONT_SLOTS[name] || []).forEach(function (slot) {
        send("SetProfileString", [fontKey(slot), chosen || ""]);
      });
    }
    loadFonts();
  }
  function addFont(name) {
    pickFile("选择字体文件", "C:\\", ".ttf").then(function (path) {
      if (path === "") return;
      var file = path.split(/[\\/]/).pop();
      ask(name, [path]).then(function (a) { fontResult(name, a, "字体已替换", file); });
    });
  }
  function delFont(name, ok) {
    ask(name).then(function (r) { fontResult(name, r, ok, ""); });
  }

  function loadAccounts() {
    ask("GetWTFAccountFolders").then(function (a) {
      if (!a) return;
      state.accounts = a.filter(function (x) { return typeof x === "string"; });
      var select = $("wtf-account");
      clear(select);
      state.accounts.forEach(function (path) {
        var option = node("option", "", path.split(/[\\/]/).filter(Boolean).pop() || path);
        option.value = option.textContent;
        select.appendChild(option);
      });
      if (!state.accounts.length) select.appendChild(node("option", "", "没有找到账号"));
    });
  }
  function account() {
    return state.accounts.length ? $("wtf-account").value : "";
  }
  function wtfMessage(t, failed) { say($("wtf-message"), t, failed); }

  // ---- Characters ----

  // Characters are offered one at a time, and only to a signed-in user
  // (binding needs an account); one bound to that account is not offered
  // again.
  function nextRole() {
    state.role = "";
    if (!state.user) return;
    var account = state.user.name;
    state.roles = state.roles.filter(function (r) { return !isBound(account, r); });
    if (!state.roles.length) return;
    var role = state.roles.shift();
    state.role = JSON.stringify(role);
    var line = "发现新角色：" + text(role.Name) + (text(role.Realm) ? "（" + text(role.Realm) + "）" : "");
    send("RoleBind_ShowBindWnd", [state.role, line, state.roles.length]);
  }

  function isBound(account, role) {
    return state.bound.some(function (b) {
      return b.account === account && b.realm === text(role.Realm) && b.name === text(role.Name);
    });
  }

  function takeBound(t) {
    var list = parse(t);
    state.bound = Array.isArray(list) ? list.filter(function (b) {
      return isObject(b) && typeof b.account === "string" && typeof b.realm === "string" &&
             typeof b.name === "string";
    }) : [];
  }

  // ---- News and change log ----

  function newsItems(doc) {
    var list = Array.isArray(doc) ? doc : isObject(doc) ?
      (doc.list || doc.data || doc.items || doc.news || doc.tabs) : null;
    if (!Array.isArray(list)) return [];
    var out = [];
    list.forEach(function (it) {
      if (!isObject(it)) return;
      var title = text(it.title) || text(it.name) || text(it.text);
      if (title !== "") out.push({ title: title, url: text(it.url) || text(it.link) || text(it.href) });
    });
    return out;
  }

  function renderNews() {
    var box = $("news");
    clear(box);
    if (!state.news.length) { box.appendChild(node("li", "empty", "暂无资讯")); return; }
    state.news.forEach(function (item) {
      var li = node("li");
      var a = node("a", "", item.title);
      a.title = item.title;
      a.addEventListener("click", function () { if (item.url) send("click_jump_url", [item.url]); });
      li.appendChild(a);
      box.appendChild(li);
    });
  }

  function renderChangelog() {
    var box = $("changelog-body");
    clear(box);
    if (!state.changelog.length) { box.appendChild(node("div", "empty", "暂无更新日志")); return; }
    state.changelog.forEach(function (entry) {
      box.appendChild(node("div", "changelog-time", text(entry.time)));
      (Array.isArray(entry.contents) ? entry.contents : []).forEach(function (line) {
        box.appendChild(node("div", "changelog-line", text(line)));
      });
    });
  }

  // ---- Wiring ----

  function wireTitle() {
    var tabs = document.querySelectorAll(".tab");
    for (var i = 0; i < tabs.length; i++) {
      tabs[i].addEventListener("click", function (e) {
        if (!state.booted) return;
        showView(e.currentTarget.getAttribute("data-view"));
      });
    }
    on("menu-button", function () {
      var r = $("menu-button").getBoundingClientRect();
      send("showDropMenu", [[Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)]]);
    });
    on("min-button", function () { send("min"); });
    on("tray-button", function () { send("min_to_tray"); });
    on("close-button", function () {
      var c = state.config || state.defaults || {};
      if (c.close_alert !== false) send("exitalert_show");
      else if (c.closetype === "exit") send("exit");
      else send("min_to_tray");
    });
    on("user-button", function () { send("login_show"); });
    bridge.titleWidgets("#titlebar .widget");
  }

  function wireViews() {
    // Home.
    on("start-game", function () { state.gameError = ""; $("start-error").textContent = ""; send("start_game"); });
    on("xunyou", function () { send("Xunyou"); toast("正在开启网络加速…"); });
    // Base pack.
    on("base-check", function () {
      if (state.updating) { toast("正在更新，请稍候"); return; }
      send("CheckUpdate");
    });
    on("update-cancel", function () { send("Update_Cancel"); });
    on("base-back", function () { send("BaseAddon_exit", [true]); });
    // Single add-ons.
    $("single-search").addEventListener("input", renderSingle);
    on("single-reload", function () { send("SingleAddon_ReloadPluginsData"); });
    on("single-update-all", function () {
      if (state.running && state.running.kind === "all") return;
      enqueue("all", "");
    });
    on("single-enable-all", function () { switchAddOns([], true); });
    on("single-disable-all", function () { switchAddOns([], false); });
    on("single-delete-all", function () {
      askUser("删除插件", "确定要删除全部已安装的单体插件吗？", [], [
        { id: "no", label: "取消", run: function () {} },
        { id: "yes", label: "删除", run: function () {
          state.deleting.push("");
          send("SingleAddon_Installed_Delete");
          loadInstalled();
        } }
      ]);
    });
    // Tools.
    on("original-toggle", function () {
      ask("InstallOriginal").then(function (a) {
        if (!a) return;
        // true: Config.wtf now holds overrideArchive "0", the override off.
        state.override = a[0] !== true;
        $("override-state").textContent = state.override ? "已开启" : "已关闭";
      });
    });
    on("original-uninstall", function () {
      if (state.original !== "Original_install") return;
      ask("UnInstallOriginal").then(function (a) {
        if (a) toast(a[0] === true ? "原画补丁已卸载" : "原画补丁未能完全卸载，部分文件仍在游戏目录中");
      });
    });
    on("original-settings", function () { send("switch_config_original"); });
    on("model-install", function () {
      $("model-state").textContent = "正在安装…";
      ask("InstallModelReplace", [], T.long).then(function (a) {
        if (a) toast(a[0] === true ? "模型替换工具已安装" : "模型替换工具安装失败");
        loadModel();
      });
    });
    // More.
    on("open-fonts", function () { send("font_show"); });
    on("open-wtf", function () { send("wtf_show", ["local"]); });
    on("open-wtf-cloud", function () {
      if (!state.user) { toast("请先登录"); send("login_show"); return; }
      send("wtf_show", ["cloud"]);
    });
    on("role-reset", function () { send("RoleBind_RemoveAllIgnore"); toast("已忽略的角色将重新提示"); });
    on("open-changelog", function () { send("changelog_show"); });
    on("open-feedback", function () { send("FeedBack_Show"); });
    // The failed load.
    on("error-retry", function () { showView("home"); startLoad(); });
    on("error-exit", function () { send("exitClient"); });
  }

  // The dialog in front: the last open one in the page's order.
  function frontDialog() {
    var open = document.querySelectorAll(".overlay.open");
    return open.length ? open[open.length - 1] : null;
  }
  function visible(e) { return !!e && e.offsetParent !== null && !e.disabled; }

  // Enter and Escape act on the dialog in front as on the dialog windows:
  // Escape is its close control (its first button when it has none), Enter
  // its main button. Enter stays with a button, a list or a text area that
  // has the focus.
  function onDialogKey(e) {
    if (e.defaultPrevented || e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
    var dlg = frontDialog();
    if (!dlg) return;
    var target = null;
    if (e.key === "Escape") {
      target = dlg.querySelector(".panel-title .x");
      if (!visible(target)) target = dlg.querySelector(".panel-buttons .button");
    } else if (e.key === "Enter") {
      var focus = document.activeElement;
      if (focus && /^(BUTTON|SELECT|TEXTAREA)$/.test(focus.tagName)) return;
      var mains = dlg.querySelectorAll(".panel-buttons .button:not(.secondary)");
      for (var i = mains.length - 1; i >= 0 && !target; i--) if (visible(mains[i])) target = mains[i];
    }
    if (!visible(target)) return;
    e.preventDefault();
    target.click();
  }

  function wireDialogs() {
    document.addEventListener("keydown", onDialogKey);
    var closers = document.querySelectorAll("[data-close]");
    for (var i = 0; i < closers.length; i++) {
      closers[i].addEventListener("click", function (e) { send(e.currentTarget.getAttribute("data-close")); });
    }
    // Settings.
    on("config-save", function () {
      if (!state.config && !state.defaults) return;
      var doc = formConfig();
      var path = text(doc.game_path).trim();
      var before = state.config ? text(state.config.game_path) : "";
      // A game path that leads nowhere is not taken: every game task would fail on it.
      var checked = path === "" || path === before ? Promise.resolve(true) : pathExists(path);
      checked.then(function (there) {
        if (!there) { $("config-message").textContent = "找不到游戏程序：" + path; return; }
        $("config-message").textContent = "";
        if (storeConfig(doc)) send("config_exit");
      });
    });
    on("config-default", function () { if (state.defaults) fillConfig(state.defaults); });
    on("game-path-browse", function () {
      pickFile("选择游戏程序", $("game-path").value, ".exe").then(function (path) {
        if (path !== "") $("game-path").value = path;
      });
    });
    on("to-retail", function () { send("to_retail"); });
    on("to-classic", function () { send("to_classic"); });
    // Exit.
    on("exit-ok", function () {
      var choice = document.querySelector("input[name=exitchoice]:checked").value;
      if ($("exit-noalert").checked && (state.config || state.defaults)) {
        var doc = formConfig();
        doc.close_alert = false;
        doc.closetype = choice;
        storeConfig(doc);
      }
      if (choice === "exit") send("exit");
      else { send("exitalert_exit"); send("min_to_tray"); }
    });
    // Login.
    on("login-ok", submitLogin);
    on("login-logout", function () {
      var name = state.user ? state.user.name : "";
      send("set_login_info", [name, "", false]);
      send("SetProfileString", ["login_uid", ""]);
      send("login_state_change");
    });
    // Feedback.
    on("feedback-submit", submitFeedback);
    on("feedback-bbs", function () { send("enter_feedback_bbs"); });
    // Fonts.
    var adds = document.querySelectorAll("[data-add]");
    for (var a = 0; a < adds.length; a++) {
      adds[a].addEventListener("click", function (e) { addFont(e.currentTarget.getAttribute("data-add")); });
    }
    var dels = document.querySelectorAll("[data-del]");
    for (var d = 0; d < dels.length; d++) {
      dels[d].addEventListener("click", function (e) { delFont(e.currentTarget.getAttribute("data-del"), "已还原"); });
    }
    on("font-add-all", function () { addFont("AddAllFonts"); });
    on("font-del-all", function () { delFont("DelAllFonts", "已全部还原"); });
    // Game configuration.
    on("wtf-import", function () {
      var name = account();
      if (name === "") { wtfMessage("没有可用的账号"); return; }
      pickFile("选择配置文件", "C:\\", ".zip").then(function (path) {
        if (path === "") return;
        state.wtfAccount = name;
        wtfMessage("正在导入…");
        send("WTFConfig_Import", [path, name]);
      });
    });
    on("wtf-export", function () {
      var name = account();
      if (name === "") { wtfMessage("没有可用的账号"); return; }
      pickFile("保存配置文件", name + ".zip", ".zip", true).then(function (path) {
        if (path === "") return;
        state.wtfAccount = name;
        wtfMessage("正在导出…");
        send("WTFConfig_Export", [path, name]);
      });
    });
    function cloud(name, done, failed) {
      if (!state.user) { wtfMessage("请先登录"); return; }
      wtfMessage("正在处理…");
      delete state.reasons.wtf;
      ask(name, [state.user.id], T.long).then(function (r) {
        var reason = takeReason("wtf");
        if (r) wtfMessage(r[0] === true ? done : failed + reasonText(reason, "cloud"), r[0] !== true);
        else wtfMessage("");
      });
    }
    on("wtf-upload", function () { cloud("WTFConfig_UpLoad", "已上传到云端", "上传失败："); });
    on("wtf-download", function () { cloud("WTFConfig_DownLoad", "已从云端下载", "下载失败："); });
    // The game path asked for by an update.
    on("gamepath-browse", function () {
      pickFile("选择游戏程序", $("gamepath-input").value, ".exe").then(function (path) {
        if (path !== "") $("gamepath-input").value = path;
      });
    });
    on("gamepath-close", function () { overlay("gamepath", false); });
    on("gamepath-ok", function () {
      var path = $("gamepath-input").value.trim();
      if (path === "") { $("gamepath-message").textContent = "请选择游戏程序"; return; }
      pathExists(path).then(function (there) {
        if (!there) { $("gamepath-message").textContent = "找不到该游戏程序，请检查路径"; return; }
        var doc = formConfig();
        doc.game_path = path;
        if (!storeConfig(doc)) return;
        overlay("gamepath", false);
        send("CheckUpdate");
      });
    });
  }

  function wireNative() {
    bridge.onMessage(Q("onSetConfig"), function (a) { takeConfig(a[0]); });
    bridge.onMessage(Q("onSetDefaultConfig"), function (a) {
      var doc = parse(a[0]);
      if (isObject(doc)) state.defaults = doc;
    });
    bridge.onMessage(Q("onInitChangeLogs"), function (a) {
      var list = parse(a[0]);
      state.changelog = Array.isArray(list) ? list.filter(isObject) : [];
      renderChangelog();
    });
    bridge.onMessage(Q("InitDynamicTab"), function (a) {
      state.news = newsItems(parse(a[0]));
      renderNews();
    });
    bridge.onMessage(Q("onInitAllAddonName"), function (a) {
      var list = parse(a[0]);
      state.names = Array.isArray(list) ? list.filter(function (n) { return typeof n === "string"; }) : [];
      renderSingle();
    });
    bridge.onMessage(Q("onSetProgress"), onProgress);
    bridge.onMessage(Q("onReloadPluginsData"), function () { loadInstalled(); });
    bridge.onMessage(Q("onReloadBaseAddonsData"), function () { loadBase(); });
    bridge.onMessage(Q("open_url_with_browser"), function (a) {
      var url = text(a[0]);
      // News addresses come from a server: only web pages are opened.
      if (!/^https?:/i.test(url)) return;
      state.opened.push(url);
      global.open(url);
    });

    bridge.onNotice("initBaseData", "initBaseData_OK", loaded);
    bridge.onNotice("initBaseData", "initBaseData_Error", loadFailed);
    bridge.onNotice("firstrun", function () {
      state.firstrun = true;
      toast("欢迎使用魔兽世界插件助手！");
    });
    bridge.onNotice("update", function (n) { return onUpdate(n); });
    bridge.onNotice("single_addon", "single_addon_need_update", function () {
      $("single-badge").classList.add("on");
      loadInstalled();
    });
    bridge.onNotice("single_addon", "single_addon_list_info", function (n) { takeListInfo(n.val); });
    bridge.onNotice("single_addon", "single_addon_fail_reason", function (n) {
      state.reasons.single_addon = text(n.val);
    });
    bridge.onNotice("single_addon", "single_addon_delete_result", function (n) {
      var name = state.deleting.length ? state.deleting.shift() : "";
      var reason = takeReason("single_addon");
      if (n.val !== true) {
        toast((name === "" ? "全部删除 失败：" : titleOf(name) + " 删除失败：") +
              reasonText(reason, "single_addon"));
      }
      loadInstalled();
    });
    bridge.onNotice("GameStart", "GameStart_BtnState", function (n) {
      state.gameButton = n.val !== false;
      var b = $("start-game");
      b.disabled = !state.gameButton;
      b.textContent = state.gameButton ? "开始游戏" : "游戏运行中";
    });
    bridge.onNotice("GameStart", "GameStart_Error", function (n) {
      state.gameError = text(n.val);
      $("start-error").textContent = state.gameError;
      toast(state.gameError);
    });
    // What a tray balloon says; a tray may show none.
    bridge.onNotice("tray", "tray_balloon", function (n) {
      if (text(n.val) !== "") toast(text(n.val));
    });
    bridge.onNotice("Original", "Original_State", function (n) { setOriginal(text(n.state)); });
    bridge.onNotice("ModelReplace", "ModelReplace_State", function (n) { setModel(text(n.state)); });
    bridge.onNotice("RoleBind", "RoleBind_NotifyBindRoles", function (n) {
      var roles = Array.isArray(n.roles) ? n.roles.filter(isObject) : [];
      var idle = state.role === "";
      state.roles = state.roles.concat(roles);
      if (idle) nextRole();
    });
    bridge.onNotice("RoleBind", "RoleBind_Bind", function (n) {
      var role = parse(typeof n.val === "string" ? n.val : state.role);
      if (isObject(role) && state.user) {
        state.bound.push({ account: state.user.name, realm: text(role.Realm), name: text(role.Name) });
        send("SetProfileString", ["bound_roles", JSON.stringify(state.bound)]);
        toast("角色 " + text(role.Name) + " 已绑定到账号 " + state.user.name);
      }
      nextRole();
    });
    bridge.onNotice("RoleBind", "RoleBind_Ignore", function (n) {
      send("RoleBind_AddIgnore", [typeof n.val === "string" ? n.val : state.role]);
      nextRole();
    });
    bridge.onNotice("menu", function (n) {
      var go = { show_main: "ShowMainWindow", check_update: "MenuCheckUpdate", settings: "config_show",
                 changelog: "changelog_show", feedback: "FeedBack_Show", exit: "exitalert_show",
                 show_hide: "switch_showhide" }[String(n.name)];
      send("exitPopup");
      if (go) send(go);
    });

    // The views that open and close through the main window; those that
    // come by themselves wait for their turn.
    function view(type, name, dialog, opened) {
      bridge.onNotice(type, name, function (n) {
        var open = n.val === true;
        function show() {
          overlay(dialog, open);
          if (open && opened) opened(n);
        }
        if (!open) dropQueued(dialog);
        if (open && IN_TURN.indexOf(dialog) >= 0) inTurn(dialog, show);
        else show();
      });
    }
    view("exitalert", "exitalert_window", "exitalert");
    view("config", "config_window", "config", function () {
      var sections = document.querySelectorAll(".section");
      for (var i = 0; i < sections.length; i++) sections[i].classList.remove("highlight");
      $("config-body").scrollTop = 0;
      ask("GetConfig").then(function (a) { if (a) takeConfig(a[0]); });
    });
    bridge.onNotice("config", "switch_config_original", function () {
      overlay("config", true);
      if (state.config) fillConfig(state.config);
      var sec = $("sec-patch");
      sec.classList.add("highlight");
      $("config-body").scrollTop = sec.offsetTop - $("config-body").offsetTop;
    });
    bridge.onNotice("login", "login_url", function (n) { state.loginUrl = text(n.val); });
    view("login", "login_window", "login", function () {
      showUser();
      loginMessage("");
      $("login-password").value = "";
      if (state.user) return;
      // The name and the choice, unless the user is typing already; the
      // stored token is no password.
      ask("get_login_info").then(function (a) {
        if (!a || $("login-user").value !== "") return;
        $("login-user").value = text(a[0]);
        $("login-auto").checked = a[2] === true;
      });
    });
    bridge.onNotice("login", "login_result", function (n) {
      var r = parse(text(n.val));
      if (!isObject(r) || text(r.user_name) === "" || text(r.user_id) === "") return;
      state.user = { name: text(r.user_name), id: text(r.user_id) };
      $("login-password").value = "";
      showUser();
      if (state.role === "") nextRole();
    });
    bridge.onNotice("login", "login_state_change", function () {
      state.user = null;
      $("login-password").value = "";
      showUser();
      overlay("login", false);
    });
    view("changelog", "changelog_window", "changelog");
    bridge.onNotice("feedback", "feedback_url", function (n) { state.feedbackUrl = text(n.val); });
    view("feedback", "feedback_window", "feedback", function () { $("feedback-result").textContent = ""; });
    bridge.onNotice("feedback", "feedback_result", function (n) {
      var ok = n.val === true;
      say($("feedback-result"), ok ? "提交成功，感谢您的反馈" :
          "提交失败：" + (state.feedbackReason || "请稍后重试"), !ok);
      if (ok) $("feedback-text").value = "";
    });
    view("font", "font_window", "font", function () { $("font-message").textContent = ""; loadFonts(); });
    bridge.onNotice("wtf", "wtf_window_show", function (n) {
      var cloudView = n.showtype === "cloud";
      overlay("wtf", true);
      $("dlg-wtf").querySelector(".wtf-local").style.display = cloudView ? "none" : "";
      $("dlg-wtf").querySelector(".wtf-cloud").style.display = cloudView ? "" : "none";
      wtfMessage("");
      loadAccounts();
    });
    bridge.onNotice("wtf", "wtf_window_exit", function () { overlay("wtf", false); });
    bridge.onNotice("wtf", "wtf_fail_reason", function (n) { state.reasons.wtf = text(n.val); });
    bridge.onNotice("wtf", "wtf_import_result", function (n) {
      var reason = takeReason("wtf");
      wtfMessage(n.val === true ? "已导入到账号 " + state.wtfAccount :
                 "导入失败：" + reasonText(reason, "wtf"), n.val !== true);
    });
    bridge.onNotice("wtf", "wtf_export_result", function (n) {
      var reason = takeReason("wtf");
      wtfMessage(n.val === true ? "已导出账号 " + state.wtfAccount :
                 "导出失败：" + reasonText(reason, "wtf_export"), n.val !== true);
    });
    bridge.onNotice("base_addon", "base_addon_exit", function (n) { if (n.val === true) showView("home"); });
  }

  global.mainPage = { state: state, timeouts: T };

  wireTitle();
  wireViews();
  wireDialogs();
  wireNative();
  showUser();
  startLoad();
})(window);

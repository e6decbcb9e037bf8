// Run in the real page (VEZDESK_TEST_SCRIPT): drives both directions through
// the page's own controls and records what the page showed. The two native
// file dialogs are answered by the session script. The record goes out
// through the bound SaveGroupName (into .veznet-cache/lastgroup.name).
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const seen = { offers: 0, receiveEvents: 0, sendEvents: 0, registered: "" };
  window.app.on("SendFile", () => {
    seen.offers++;
    // The offer dialog is open: accept it as a user would.
    setTimeout(() => $("btn_receive_file").click(), 300);
  });
  window.app.on("ReceiveProgress", () => seen.receiveEvents++);
  window.app.on("SendProgress", () => seen.sendEvents++);
  window.app.on("RegisterSendTask", (d) => { seen.registered = d.FileName; });

  const limit = 1200;  // 100 ms steps
  function waitFor(done, then, n = 0) {
    if (done() || n >= limit) return then(n < limit);
    setTimeout(() => waitFor(done, then, n + 1), 100);
  }
  function dialog(prefix) {
    return {
      visible: !$(prefix + "_file").classList.contains("hidden"),
      status: $(prefix + "_status").value,
      bar: [Number($(prefix + "_bar").value), Number($(prefix + "_bar").max)],
    };
  }
  function report(extra) {
    window.app.call("SaveGroupName", JSON.stringify(Object.assign(seen, extra)));
  }

  waitFor(() => $("receive_status").value.startsWith("(接收成功✅)"), (received) => {
    seen.receive = dialog("receive");
    seen.receive.done = received;
    seen.receive.title = $("receive_title").textContent;
    seen.receive.from = $("receive_from").value;
    // The other direction, from the main screen's send button.
    $("btn_send").click();
    seen.send = { visible: !$("send_file").classList.contains("hidden") };
    $("target_ip").value = "__SERVE_IP__";
    $("sender_name").value = "bob";
    $("btn_send_file").click();
    waitFor(() => $("send_status").value.startsWith("(发送成功✅)"), (sent) => {
      Object.assign(seen.send, dialog("send"), { done: sent });
      report({});
    });
  });
})();

// Run in the real page (VEZDESK_TEST_SCRIPT): drives four transfers through
// the page's own controls and records what the page showed after each:
//   1. an offer arrives and is accepted; it completes
//   2. the send dialog from the main screen's button: the connection check,
//      then a send; it completes
//   3. an offer is accepted and then cancelled with "取消接收"
//   4. a send is stopped with "停止发送"
//   5. an offer is declined with "取消接收" (the sender is told)
//   6. the file cancelled in 3 is offered again and accepted into the same
//      target: it resumes
// The native file dialogs are answered by the session script. The record
// goes out through the bound SaveGroupName (.veznet-cache/lastgroup.name),
// rewritten after each step; its "step" tells the test how far the page got.
// After step 1 the page waits until the session took its screenshot of the
// finished transfer (.veznet-cache/shot.lock, read through GetpidFromLockFile).
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const seen = { step: 0, offers: 0, receiveEvents: 0, sendEvents: 0, registered: "" };
  let cancelReceive = false;
  let cancelSend = false;
  let declineNext = false;
  let firstValue = null;  // of the resumed receive
  window.app.on("SendFile", () => {
    seen.offers++;
    // The offer dialog is open: accept (or decline) it as a user would.
    const button = declineNext ? "btn_cancel_receive" : "btn_receive_file";
    declineNext = false;
    setTimeout(() => $(button).click(), 300);
  });
  window.app.on("ReceiveProgress", (p) => {
    seen.receiveEvents++;
    if (firstValue === null && p.Value > 0) firstValue = p.Value;
    if (cancelReceive && p.Value > 0 && p.Value < p.Max) {
      cancelReceive = false;
      $("btn_cancel_receive").click();
    }
  });
  window.app.on("SendProgress", (p) => {
    seen.sendEvents++;
    if (cancelSend && p.Value > 0 && p.Value < p.Max) {
      cancelSend = false;
      $("btn_cancel_send").click();
    }
  });
  window.app.on("RegisterSendTask", (d) => { seen.registered = d.FileName; });

  const limit = 1200;  // 100 ms steps
  function waitFor(done, then, n = 0) {
    if (done() || n >= limit) return then(n < limit);
    setTimeout(() => waitFor(done, then, n + 1), 100);
  }
  function dialog(prefix, done) {
    return {
      visible: !$(prefix + "_file").classList.contains("hidden"),
      status: $(prefix + "_status").value,
      bar: [Number($(prefix + "_bar").value), Number($(prefix + "_bar").max)],
      done,
    };
  }
  function record(name, value) {
    seen[name] = value;
    seen.step++;
    return window.app.call("SaveGroupName", JSON.stringify(seen));
  }
  // Waits (bounded) until the session took screenshot n.
  function shotTaken(n, then, k = 0) {
    window.app.call("GetpidFromLockFile", "shot").then((taken) => {
      if (taken >= n || k >= 300) return then();
      setTimeout(() => shotTaken(n, then, k + 1), 100);
    });
  }
  const statusIs = (prefix, start) => () => $(prefix + "_status").value.startsWith(start);
  function send(then) {
    $("btn_send").click();
    $("target_ip").value = "__SERVE_IP__";
    $("sender_name").value = "bob";
    $("btn_send_file").click();
    then();
  }

  // Step 0: the script runs and listens; the test offers the first file now.
  window.app.call("SaveGroupName", JSON.stringify(seen));
  waitFor(statusIs("receive", "(接收成功✅)"), (ok) => {
    document.getAnimations().forEach((a) => { a.currentTime = 0; a.pause(); });
    record("receive", Object.assign(dialog("receive", ok), {
      title: $("receive_title").textContent, from: $("receive_from").value,
      speed: $("receive_speed").textContent, time: $("receive_time").textContent,
      again: !$("btn_receive_file").disabled,
    })).then(() => shotTaken(1, afterReceive));
  });
  function afterReceive() {
    // First the connection check of the send dialog, then the send itself.
    $("btn_send").click();
    $("target_ip").value = "__SERVE_IP__";
    $("btn_test_conn").click();
    waitFor(statusIs("send", "✅连线成功!"), (ok) => {
      seen.testConnection = ok;
      send(() => waitFor(statusIs("send", "(发送成功✅)"), (ok) => {
        record("send", dialog("send", ok));
        cancelReceive = true;
        waitFor(statusIs("receive", "(传输被取消❌)"), (ok) => {
          record("cancelReceive", dialog("receive", ok));
          cancelSend = true;
          send(() => waitFor(statusIs("send", "(传输被取消❌)"), (ok) => {
            record("cancelSend", dialog("send", ok));
            $("send_file").classList.add("hidden");
            declineNext = true;
            waitFor(statusIs("receive", "(传输被取消❌) decline.bin"), (ok) => {
              record("decline", Object.assign(dialog("receive", ok), { again: !$("btn_receive_file").disabled }));
              firstValue = null;
              waitFor(statusIs("receive", "(接收成功✅) big.bin"), (ok) => {
                record("resume", Object.assign(dialog("receive", ok), { firstValue }));
              });
            });
          }));
        });
      }));
    });
  }
})();

// Run in the real page (VEZDESK_TEST_SCRIPT) against a stand-in status
// interface of a connected node: (1) the main screen with the NAT type and
// the peers, (2) the NAT check. The record goes out through SaveGroupName
// (.veznet-cache/lastgroup.name); after each step the page waits until the
// session took its screenshot (.veznet-cache/shot.lock, read through
// GetpidFromLockFile).
(function () {
  "use strict";
  const $ = (id) => document.getElementById(id);
  const seen = { step: 0 };
  const limit = 300; // 100 ms steps
  function waitFor(done, then, n = 0) {
    Promise.resolve(done()).then((ok) => {
      if (ok || n >= limit) return then(!!ok);
      setTimeout(() => waitFor(done, then, n + 1), 100);
    });
  }
  function record(name, value, then) {
    seen[name] = value;
    seen.step++;
    const step = seen.step;
    window.app.call("SaveGroupName", JSON.stringify(seen)).then(() =>
      waitFor(async () => (await window.app.call("GetpidFromLockFile", "shot")) >= step, then));
  }
  function still() {
    document.getAnimations().forEach((a) => { a.currentTime = 0; a.pause(); });
  }
  const rows = () => Array.from(document.querySelectorAll("#peer_list li"), (li) => li.textContent);
  waitFor(() => !$("node_info").classList.contains("hidden") && rows().length === 3, () => {
    still();
    seen.nat_line = $("nat_line").textContent;
    record("peers", rows(), () => {
      openNatTest();
      waitFor(() => !$("nat_text").value.startsWith("正在检测"), (ok) => {
        seen.natDone = ok && !document.body.classList.contains("waiting");
        still();
        record("nat", $("nat_text").value, () => record("end", true, () => {}));
      });
    });
  });
})();

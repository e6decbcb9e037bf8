// The desktop page in Debian's chromium against a fake app: the group-name
// rule, the faces and the 3-second poll, start and stop, the texts of every
// event, and outside texts shown literally. Timers are captured, not waited
// for: the test runs the poll and the delayed steps itself.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = path.resolve(here, "../../../apps/vezdesk/page");
const chromium = process.env.CHROMIUM || "/usr/bin/chromium";

let server;
let origin;
let browser;

// Serves the page folder, with the fake in place of the real bridge.
before(async () => {
  server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "");
    const file = rel === "bridge.js" ? path.join(here, "fake_bridge.js") : path.join(pageDir, rel);
    if (!file.startsWith(pageDir) && !file.startsWith(here)) return res.writeHead(404).end();
    fs.readFile(file, (err, data) => {
      if (err) return res.writeHead(404).end();
      const type = file.endsWith(".html") ? "text/html; charset=utf-8"
        : file.endsWith(".js") ? "text/javascript" : "application/octet-stream";
      res.writeHead(200, { "Content-Type": type }).end(data);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
});

// Opens the page with the given answers (JS source of an object literal).
async function openPage(results = "{}") {
  const page = await browser.newPage();
  await page.setViewport({ width: 470, height: 640 });
  await page.evaluateOnNewDocument(`
    window.__results = ${results};
    window.__timers = [];
    window.setInterval = (fn, ms) => { window.__timers.push({ fn, ms, repeat: true }); return window.__timers.length; };
    window.setTimeout = (fn, ms) => { window.__timers.push({ fn, ms, repeat: false }); return window.__timers.length; };
    window.__settle = () => new Promise((r) => queueMicrotask(() => Promise.resolve().then(r)));
  `);
  await page.goto(`${origin}/index.html`);
  await settle(page);
  return page;
}

async function settle(page) {
  for (let i = 0; i < 10; i++) await page.evaluate(() => window.__settle());
}

// Runs every captured timer with the given delay once (the poll is the 3000 ms one).
async function fire(page, ms) {
  await page.evaluate((ms) => {
    const due = window.__timers.filter((t) => t.ms === ms);
    window.__timers = window.__timers.filter((t) => t.repeat || t.ms !== ms);
    for (const t of due) t.fn();
  }, ms);
  await settle(page);
}

const visible = (page, id) =>
  page.evaluate((id) => !document.getElementById(id).classList.contains("hidden"), id);
const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);
const value = (page, id) => page.evaluate((id) => document.getElementById(id).value, id);
const calls = (page, name) =>
  page.evaluate((name) => window.__calls.filter((c) => c.name === name).map((c) => c.args), name);
const setResults = (page, results) => page.evaluate(`Object.assign(window.__results, ${results})`);
const click = async (page, id) => {
  await page.evaluate((id) => document.getElementById(id).click(), id);
  await settle(page);
};
const emit = async (page, name, payload) => {
  await page.evaluate((n, p) => window.app._emit(n, p), name, payload);
  await settle(page);
};

test("group-name rule: eight different characters with a letter and a digit", async () => {
  const page = await openPage();
  const cases = [
    ["abcdefg1", true],
    ["a1a1a1a1a1a1a1a1", false], // two different characters, however long
    ["abcdefghijk", false], // no digit
    ["123456789", false], // no letter
    ["组网口令ab12cd", true],
    ["", false],
  ];
  for (const [name, ok] of cases) {
    assert.equal(await page.evaluate((n) => IsNetworkPassworkOK(n), name), ok, name);
  }

  await click(page, "btn_settings");
  await page.evaluate(() => {
    document.getElementById("group_input").value = "aaaa1111";
    document.getElementById("group_input").dispatchEvent(new MouseEvent("mouseleave"));
  });
  await settle(page);
  assert.deepEqual(await calls(page, "ShowErrorMessage"), [
    ["警告", "组网口令: aaaa1111 不合格！\n\n至少8个不同字符，且必须包含字母和数字"],
  ]);
  assert.equal(await page.evaluate(() => document.getElementById("btn_confirm").disabled), true);
  await page.evaluate(() => {
    document.getElementById("group_input").value = "home2026ab";
    document.getElementById("group_input").dispatchEvent(new MouseEvent("mouseleave"));
  });
  await settle(page);
  assert.equal(await page.evaluate(() => document.getElementById("btn_confirm").disabled), false);
  assert.equal((await calls(page, "ShowErrorMessage")).length, 1);
  await page.close();
});

test("faces follow the daemon through the 3-second poll", async () => {
  const page = await openPage(`{ GetLastGroupName: "home2026ab", StatusVeznet: 0, IsPulseRunning: 0 }`);
  assert.equal(await text(page, "pgroup_name"), "home2026ab");
  assert.equal(await visible(page, "face_off"), true);
  assert.equal(await visible(page, "address_label"), false);
  assert.deepEqual(await page.evaluate(() => window.__timers.filter((t) => t.repeat).map((t) => t.ms)), [3000]);

  await setResults(page, `{ StatusVeznet: 1, IsPulseRunning: 0 }`);
  await fire(page, 3000);
  assert.equal(await visible(page, "face_off"), true, "status without pulse changes nothing");

  await setResults(page, `{ IsPulseRunning: 1, GetVirtualIP: "10.8.0.7/24" }`);
  await fire(page, 3000);
  assert.equal(await visible(page, "face_on"), true);
  assert.equal(await visible(page, "address_label"), true);
  assert.equal(await text(page, "vip"), "10.8.0.7/24");
  assert.deepEqual((await calls(page, "StatusVeznet")).at(-1), ["home2026ab"]);

  await setResults(page, `{ StatusVeznet: 0 }`);
  await fire(page, 3000);
  assert.equal(await visible(page, "face_off"), true);
  assert.equal(await visible(page, "address_label"), false);
  await page.close();
});

test("start: accepted request animates until the daemon runs; refused one changes nothing", async () => {
  const page = await openPage(`{ GetLastGroupName: "home2026ab", StatusVeznet: 0, StartVeznet: "" }`);
  await page.evaluate(() => {
    document.getElementById("tcp_ports").value = "80,443";
    document.getElementById("rsa_switch").checked = false;
  });
  await click(page, "btn_start");
  assert.deepEqual(await calls(page, "ClearIP"), [["home2026ab"]]);
  assert.deepEqual(await calls(page, "StartVeznet"), [["home2026ab", "", "false", "80,443", ""]]);
  assert.equal(await page.evaluate(() => document.getElementById("btn_start").disabled), false);
  assert.equal(await visible(page, "start_loading"), false);

  await setResults(page, `{ StartVeznet: "4242" }`);
  await click(page, "btn_start");
  assert.equal(await page.evaluate(() => document.getElementById("btn_start").disabled), true);
  assert.equal(await visible(page, "start_loading"), true);
  await fire(page, 3000);
  assert.equal(await visible(page, "start_loading"), true, "the poll does not force the face while starting");

  await setResults(page, `{ StatusVeznet: 1, IsPulseRunning: 1, GetVirtualIP: "10.8.0.7/24" }`);
  await fire(page, 3000);
  assert.equal(await visible(page, "face_on"), true);
  assert.equal(await page.evaluate(() => document.getElementById("btn_start").disabled), false);
  await page.close();
});

test("stop: a cancelled password dialog keeps the started face", async () => {
  const started = `{ GetLastGroupName: "g1abcdefg", StatusVeznet: 1, IsPulseRunning: 1, GetVirtualIP: "10.8.0.7/24" }`;
  const page = await openPage(started);
  assert.equal(await visible(page, "face_on"), true);
  await setResults(page, `{ StopVeznet: "执行错误：exit status 126" }`);
  await click(page, "btn_stop");
  await fire(page, 1000);
  assert.equal(await visible(page, "face_on"), true);

  await setResults(page, `{ StopVeznet: "" }`);
  await click(page, "btn_stop");
  assert.equal(await visible(page, "stop_loading"), true);
  await fire(page, 1000);
  assert.equal(await visible(page, "face_off"), true);
  assert.equal(await text(page, "vip"), "", "automatic address is emptied");
  await page.close();
});

test("settings: confirm needs a group name; read-only while connected", async () => {
  const page = await openPage(`{ GetLastGroupName: "", StatusVeznet: 0 }`);
  await click(page, "btn_settings");
  await click(page, "btn_confirm");
  assert.equal(await visible(page, "toast"), true);
  assert.equal(await text(page, "toast"), "请输入工作组名称或随机生成一个");
  await fire(page, 2000);
  assert.equal(await visible(page, "toast"), false);

  await page.evaluate(() => {
    document.getElementById("group_input").value = "newgroup12";
    document.getElementById("auto_ip").checked = false;
    document.getElementById("ip_input").value = "192.168.20.11/24";
  });
  await click(page, "btn_confirm");
  assert.equal(await text(page, "pgroup_name"), "newgroup12");
  assert.equal(await text(page, "vip"), "192.168.20.11/24");
  assert.equal(await visible(page, "group_setting"), false);
  assert.deepEqual((await calls(page, "StatusVeznet")).at(-1), ["newgroup12"]);

  await page.evaluate(() => {
    const ip = document.getElementById("ip_input");
    ip.value = "";
    ip.dispatchEvent(new Event("input"));
  });
  assert.equal(await page.evaluate(() => document.getElementById("auto_ip").checked), true);

  await setResults(page, `{ StatusVeznet: 1, IsPulseRunning: 1, GetVirtualIP: "10.8.0.7/24" }`);
  await fire(page, 3000);
  await click(page, "btn_settings");
  assert.equal(await page.evaluate(() => document.getElementById("group_input").readOnly), true);
  assert.equal(await visible(page, "setting_bar"), false);
  await page.close();
});

test("log and NAT dialogs show what the program returns, as text", async () => {
  const page = await openPage(`{ GetLastGroupName: "home2026ab", ShowLog: "<b>line</b>\\nsecond", TestNatType: "NAT类型: 3" }`);
  await click(page, "btn_log");
  assert.deepEqual(await calls(page, "ShowLog"), [["home2026ab", 60]]);
  assert.equal(await value(page, "log_text"), "<b>line</b>\nsecond");
  await click(page, "btn_settings");
  await click(page, "btn_nat");
  assert.deepEqual(await calls(page, "TestNatType"), [["home2026ab"]], "the group whose node reports its NAT type");
  assert.equal(await value(page, "nat_text"), "NAT类型: 3");
  assert.equal(await page.evaluate(() => document.body.classList.contains("waiting")), false);
  await page.close();
});

test("a NAT test that gives nothing says so instead of an empty box", async () => {
  const page = await openPage(`{ TestNatType: "" }`);
  await page.evaluate(() => openNatTest());
  await settle(page);
  assert.equal(await value(page, "nat_text"), "NAT类型检测没有得到结果，请稍后再试。");
  assert.equal(await page.evaluate(() => document.body.classList.contains("waiting")), false);
  await page.close();
});

test("the log opens at its newest line, at the bottom", async () => {
  const lines = Array.from({ length: 60 }, (_, i) => `2026/01/02 03:04:${String(i).padStart(2, "0")} line ${i}`);
  const page = await openPage(`{ ShowLog: ${JSON.stringify(lines.join("\n"))} }`);
  await click(page, "btn_log");
  const view = await page.evaluate(() => {
    const t = document.getElementById("log_text");
    return { top: t.scrollTop, bottom: t.scrollHeight - t.clientHeight, last: t.value.split("\n").at(-1) };
  });
  assert.equal(view.last, lines.at(-1), "newest line last");
  assert.ok(view.bottom > 0, "the log is longer than the box");
  assert.ok(Math.abs(view.top - view.bottom) <= 1, `scrolled to the bottom (${view.top} of ${view.bottom})`);
  await page.close();
});

test("size text", async () => {
  const page = await openPage();
  const cases = [
    [0, "0"], [1023, "1023"], [1024, "1K"], [1536, "1.5K"], [2048, "2K"], [1075, "1K"], [1127, "1.1K"],
    [1048575, "1024K"], [1048576, "1M"], [5767168, "5.5M"], [1073741824, "1G"], [1610612736, "1.5G"],
  ];
  for (const [size, want] of cases) assert.equal(await page.evaluate((s) => Human(s), size), want, String(size));
  await page.close();
});

test("transfer events: dialogs, texts and the remembered descriptors", async () => {
  const page = await openPage();
  const offer = (name, sender) => ({
    FilePath: "/home/u/" + name, FileName: name, FileSize: 2048, FileSizeDesp: "2K",
    Sender: sender, FromIP: "10.8.0.3", DataInfo: "",
  });
  await emit(page, "SendFile", offer("a.txt", "张三"));
  assert.equal(await visible(page, "receive_file"), true);
  assert.equal(await text(page, "receive_title"), "张三正在向您发送文件");
  assert.equal(await value(page, "receive_from"), "文件来自IP: 10.8.0.3");
  assert.equal(await value(page, "receive_status"), "(2K) a.txt");

  await emit(page, "SendFile", offer("b.txt", "李四"));
  await click(page, "btn_receive_file");
  assert.equal((await calls(page, "ReceiveFile"))[0][0].FileName, "b.txt", "a second offer replaces the first");

  const progress = (value, max) => ({ Value: value, Max: max, FileName: "b.txt", Speed: "1M/s", TotalTime: "", EstimateTime: "3秒" });
  await emit(page, "ReceiveProgress", progress(1024, 4096));
  assert.equal(await value(page, "receive_status"), "(1K/4K) b.txt");
  assert.equal(await text(page, "receive_speed"), "1M/s");
  assert.equal(await text(page, "receive_time"), "3秒");
  await emit(page, "ReceiveProgress", progress(4096, 4096));
  assert.equal(await value(page, "receive_status"), "(接收成功✅) b.txt");
  await emit(page, "CancelReceive", "b.txt");
  assert.equal(await value(page, "receive_status"), "(传输被取消❌) b.txt");

  await emit(page, "SendProgress", progress(2048, 4096));
  assert.equal(await value(page, "send_status"), "(2K/4K) b.txt");
  await emit(page, "SendProgress", progress(4096, 4096));
  assert.equal(await value(page, "send_status"), "(发送成功✅) b.txt");
  await emit(page, "TestConnection", "连线检测成功");
  assert.equal(await value(page, "send_status"), "连线检测成功");
  await emit(page, "CancelSend", "c.bin");
  assert.equal(await value(page, "send_status"), "(传输被取消❌) c.bin");

  await emit(page, "RegisterSendTask", offer("c.bin", "me"));
  await click(page, "btn_cancel_send");
  assert.equal((await calls(page, "CancelSend"))[0][0].FileName, "c.bin");

  await emit(page, "SetAdvURL", "https://example.invalid/");
  await emit(page, "SetAdvImg", "assets/images/幻灯片3.png");
  assert.match(await page.evaluate(() => document.getElementById("adv_img").src), /%E5%B9%BB%E7%81%AF%E7%89%873\.png$/);
  await page.close();
});

test("a finished transfer shows its total time and average speed, in the same formats", async () => {
  const page = await openPage();
  const p = (value, speed, total, estimate) => ({ Value: value, Max: 4096, FileName: "b.txt", Speed: speed, TotalTime: total, EstimateTime: estimate });
  await emit(page, "ReceiveProgress", p(2048, "5.000 M/s", "", "预计 00:00:01 内完成"));
  assert.equal(await text(page, "receive_time"), "预计 00:00:01 内完成");
  await emit(page, "ReceiveProgress", p(4096, "4.250 M/s", "已用时00:01:05", ""));
  assert.equal(await value(page, "receive_status"), "(接收成功✅) b.txt");
  assert.equal(await text(page, "receive_speed"), "4.250 M/s");
  assert.equal(await text(page, "receive_time"), "已用时00:01:05");
  await emit(page, "SendProgress", p(4096, "4.100 M/s", "已用时00:01:06", ""));
  assert.equal(await text(page, "send_speed"), "4.100 M/s");
  assert.equal(await text(page, "send_time"), "已用时00:01:06");
  await page.close();
});

test("an offer is taken once: 接收文件 is off while it runs and after it ended", async () => {
  const page = await openPage(`{ ReceiveFile: false }`);
  const offer = { FilePath: "/home/u/a.bin", FileName: "a.bin", FileSize: 4096, FileSizeDesp: "4K", Sender: "ann", FromIP: "10.8.0.3", DataInfo: {} };
  const disabled = () => page.evaluate(() => document.getElementById("btn_receive_file").disabled);
  await emit(page, "SendFile", offer);
  assert.equal(await disabled(), false);
  await click(page, "btn_receive_file");
  assert.equal(await disabled(), false, "save dialog closed without a choice: the offer stays open");

  await setResults(page, `{ ReceiveFile: () => new Promise((r) => { window.__finish = r; }) }`);
  await click(page, "btn_receive_file");
  assert.equal(await disabled(), true, "off while the download runs");
  await emit(page, "ReceiveProgress", { Value: 4096, Max: 4096, FileName: "a.bin", Speed: "", TotalTime: "", EstimateTime: "" });
  await page.evaluate(() => window.__finish(true));
  await settle(page);
  assert.equal(await disabled(), true, "a finished transfer cannot be downloaded again");
  assert.equal((await calls(page, "ReceiveFile")).length, 2);

  await emit(page, "SendFile", offer);
  assert.equal(await disabled(), false, "the next offer can be taken");
  await emit(page, "CancelReceive", "a.bin");
  assert.equal(await disabled(), true, "a declined or withdrawn offer cannot");
  assert.equal(await value(page, "receive_status"), "(传输被取消❌) a.bin");
  await page.close();
});

test("the sender waits for the receiver until it accepts or declines", async () => {
  const page = await openPage();
  const d = { FilePath: "/home/u/c.bin", FileName: "c.bin", FileSize: 4096, FileSizeDesp: "", Sender: "me", FromIP: "10.8.0.7", DataInfo: {} };
  await emit(page, "SendProgress", { Value: 0, Max: 4096, FileName: "c.bin", Speed: "", TotalTime: "", EstimateTime: "" });
  await emit(page, "RegisterSendTask", d);
  assert.equal(await value(page, "send_status"), "(等待对方接收) c.bin");
  await emit(page, "CancelSend", "c.bin");
  assert.equal(await value(page, "send_status"), "(传输被取消❌) c.bin", "declined");
  await emit(page, "RegisterSendTask", d);
  await emit(page, "SendProgress", { Value: 1024, Max: 4096, FileName: "c.bin", Speed: "", TotalTime: "", EstimateTime: "" });
  assert.equal(await value(page, "send_status"), "(1K/4K) c.bin", "accepted");
  await page.close();
});

test("while connected the main screen shows the NAT type and the peers with their paths", async () => {
  const info = {
    nat: { type: 7, name: "Port restricted NAT", name_cn: "端口限制型", from_router: true },
    peers: [
      { ip: "10.8.0.2", path: "direct", pathText: "直连", reason: "" },
      { ip: "10.8.0.3", path: "router", pathText: "中转", reason: "双方都是对称型NAT" },
      { ip: "<b>10.8.0.4</b>", path: "LAN", pathText: "局域网", reason: "<img src=x onerror=window.__pwned=1>" },
    ],
    peerCount: 9,
  };
  const page = await openPage(`{ GetLastGroupName: "home2026ab", StatusVeznet: 1, IsPulseRunning: 1,
    GetVirtualIP: "10.8.0.7/24", GetNodeInfo: ${JSON.stringify(info)} }`);
  assert.equal(await visible(page, "node_info"), true);
  assert.deepEqual((await calls(page, "GetNodeInfo"))[0], ["home2026ab"]);
  assert.equal(await text(page, "nat_line"), "本机NAT类型：端口限制型");
  const rows = await page.evaluate(() => Array.from(document.querySelectorAll("#peer_list li"), (li) => li.textContent));
  assert.deepEqual(rows, ["10.8.0.2直连", "10.8.0.3中转双方都是对称型NAT",
    "<b>10.8.0.4</b>局域网<img src=x onerror=window.__pwned=1>"]);
  assert.equal(await text(page, "peer_more"), "另有 6 个成员");
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await setResults(page, `{ GetNodeInfo: { nat: { type: 5, name: "Symmetric NAT", name_cn: "对称型", from_router: false }, peers: [], peerCount: 0 } }`);
  await fire(page, 3000);
  assert.equal(await text(page, "nat_line"), "本机NAT类型：等待路由服务器应答");
  assert.equal(await text(page, "peer_more"), "暂无其他成员在线");

  await setResults(page, `{ StatusVeznet: 0 }`);
  await fire(page, 3000);
  assert.equal(await visible(page, "node_info"), false, "hidden once the node is gone");
  await page.close();
});

test("send dialog proposes the own network; closing an unaccepted offer cancels only a known task", async () => {
  const page = await openPage(`{ GetLastGroupName: "g1abcdefg", StatusVeznet: 1, IsPulseRunning: 1, GetVirtualIP: "10.8.0.7/24" }`);
  assert.equal(await page.evaluate(() => document.getElementById("send_title").textContent), "请选择文件,\u00a0发送到目标IP");
  await page.evaluate(() => openSend());
  assert.equal(await value(page, "target_ip"), "10.8.0.");
  await page.evaluate(() => document.querySelector("[data-close=send_file]").click());
  assert.deepEqual(await calls(page, "CancelSend"), [], "nothing was being sent");
  await page.close();
});

test("hostile outside texts are shown literally, never as markup", async () => {
  const page = await openPage(`{ GetLastGroupName: "<img src=x onerror=window.__pwned=1>", StatusVeznet: 1,
    IsPulseRunning: 1, GetVirtualIP: "<script>window.__pwned=2</script>" }`);
  const hostile = "<img src=x onerror=window.__pwned=3>.txt";
  await emit(page, "SendFile", {
    FilePath: "/x", FileName: hostile, FileSize: 10, FileSizeDesp: "10", Sender: "<b onclick=x>Eve</b>", FromIP: "<i>1</i>", DataInfo: "",
  });
  await emit(page, "CancelSend", hostile);
  await emit(page, "TestConnection", hostile);
  assert.equal(await value(page, "receive_status"), "(10) " + hostile);
  assert.equal(await text(page, "receive_title"), "<b onclick=x>Eve</b>正在向您发送文件");
  assert.equal(await text(page, "pgroup_name"), "<img src=x onerror=window.__pwned=1>");
  assert.equal(await text(page, "vip"), "<script>window.__pwned=2</script>");
  assert.equal(await value(page, "send_status"), hostile);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll("img:not(#strip img), b, i:not(.loading i), script:not([src])").length), 1,
    "only the page's own inline script");
  await page.close();
});

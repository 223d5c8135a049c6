// A minimal page that calls every bridge method, until the editor replaces
// it. Its state is kept on window.mirelkaPage so that it can be inspected.

const page = {
  info: null,          // the last successful get_video_info reply
  audio: null,         // the last successful select_audio_file reply
  messages: [],        // messages pushed by native code, in arrival order
  closeQuestions: 0,   // how often the window asked whether it may close
  refuseClose: false,  // stands for unsaved work: the window stays open
};
window.mirelkaPage = page;

const $ = (id) => document.getElementById(id);

function show(label, value) {
  const text = typeof value === "string" ? value : JSON.stringify(value);
  $("log").textContent = `${label}: ${text.slice(0, 400)}\n` + $("log").textContent;
}

async function call(name, ...args) {
  try {
    const reply = await window.mirelka[name](...args);
    show(name, reply);
    return reply;
  } catch (error) {
    show(name, `拒否されました: ${error.message ?? error}`);
    return null;
  }
}

async function loadVideoInfo() {
  const reply = await call("get_video_info");
  if (!reply || !reply.success) {
    page.info = null;
    $("status").textContent = reply?.error ?? "動画がありません。";
    return;
  }
  page.info = reply;
  $("status").textContent = `${reply.filename} (${reply.duration.toFixed(2)} 秒, 字幕 ${reply.subtitles.length} 件)`;
  $("video-name").textContent = reply.video_path;
  $("player").src = reply.stream_url;
}

$("select-video").addEventListener("click", async () => {
  const reply = await call("select_video_file");
  if (reply?.success) await loadVideoInfo();
});
$("reload-info").addEventListener("click", loadVideoInfo);
$("save-vtt").addEventListener("click", () => {
  if (!page.info) return show("save_vtt", "動画がありません。");
  const content = $("vtt-text").value;
  call("save_vtt", {
    vtt_path: page.info.vtt_path,
    listj_path: page.info.listj_path,
    content,
    listj_content: content.split("\n").filter((line) => line && !line.includes("-->") && line !== "WEBVTT").join("\n") + "\n",
  });
});
$("read-vtt").addEventListener("click", () => {
  if (page.info) call("parse_vtt_file", page.info.vtt_path);
});
$("select-audio").addEventListener("click", async () => {
  const reply = await call("select_audio_file");
  if (reply?.success) page.audio = reply;
});
$("preview-audio").addEventListener("click", async () => {
  if (!page.audio) return show("get_audio_base64", "BGM が選ばれていません。");
  const reply = await call("get_audio_base64", page.audio.path);
  if (!reply?.success) return;
  const bytes = Uint8Array.from(atob(reply.data), (c) => c.charCodeAt(0));
  $("bgm").src = URL.createObjectURL(new Blob([bytes]));
  $("bgm").play();
});
$("export").addEventListener("click", () => {
  if (!page.audio) return show("export_video_with_bgm", "BGM が選ばれていません。");
  call("export_video_with_bgm", { bgm_path: page.audio.path, volume: 0.15, loop: true, fade_in: 0.5, fade_out: 2.0 });
});
$("refuse-close").addEventListener("change", (event) => {
  page.refuseClose = event.target.checked;
});

// Native code pushes messages (the progress of long calls) as events.
window.addEventListener("mirelka-message", (event) => {
  page.messages.push(event.detail);
  show("message", event.detail);
});

// Asked by the window before it closes; false keeps it open.
window.mirelka_can_close = () => {
  page.closeQuestions += 1;
  return !page.refuseClose;
};

console.log("Mirelka page ready");
loadVideoInfo();

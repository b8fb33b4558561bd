// What the runner tells the seller: the notes it stores on a task and the lines it shows while
// it works. Each is spelled here once; the notes are stored text, so a change strands nothing
// but reads differently in every ledger that holds it.
#pragma once

#include <string>

namespace pictora {

// Notes a run leaves on its task.
inline constexpr const char* PAUSED_POLLING_NOTE =
    "Resume polling; cloud jobs keep running / 可继续查询，云端任务未取消。";
inline constexpr const char* DOWNLOADED_NOTE = "Downloaded; review before publishing / 已下载，请人工复核。";
inline constexpr const char* CLOUD_FAILED_NOTE =
    "Cloud generation failed; reserved credit released. Create a new task to retry / "
    "云端生成失败，额度已释放；重试需新建任务。";
inline constexpr const char* SOURCE_CHANGED_NOTE = "Source changed. Create a new task / 原图已改变，请新建任务。";
inline constexpr const char* DOWNLOAD_BROKEN_NOTE =
    "The download broke off after the credit was spent. Resume this task; do not start a new one: it will not be "
    "charged again / 下载中断（额度已扣）。请继续此任务，不要新建任务：不会再次扣费。";

// The note of a task that was running when its workbench ended.
inline constexpr const char* INTERRUPTED_NOTE =
    "Interrupted; review provider usage before resume / 上次中断，继续前核查用量。";
// The same for a cloud task whose job is known: resuming it only collects the pack.
inline constexpr const char* CLOUD_INTERRUPTED_NOTE =
    "Interrupted while the service made the pack; Resume collects it at no extra charge / "
    "上次中断，云端已接单；继续即可下载，不再扣费。";

// The task's folder, under `parent`, does not take files.
inline std::string unwritable_folder_note(const std::string& parent) {
  return "The output folder cannot be written: " + parent +
         ". Resume this task to choose another folder; nothing is paid twice / 输出目录无法写入：" + parent +
         "。请继续此任务并选择其他目录；不会重复扣费。";
}

// The disk holding the task's folder filled up while the pack was written: about `megabytes`
// are needed. What was paid stays paid: the cloud pack is only downloaded again; a local pack
// reuses its saved scene when it has one.
inline std::string disk_full_note(long long megabytes, bool cloud, bool scene_saved) {
  const std::string mb = std::to_string(megabytes);
  std::string en = "The disk holding the output folder is full: this pack needs about " + mb +
                   " MB. Free some space or Resume to choose another folder; ";
  std::string zh = "输出目录所在磁盘已满：此图片包约需 " + mb + " MB。请清理空间，或继续此任务并选择其他目录；";
  if (cloud) {
    en += "the paid pack is only downloaded again";
    zh += "已付费的图片包只会重新下载。";
  } else if (scene_saved) {
    en += "the saved scene is reused, no new image request";
    zh += "将复用已缓存场景，不会再次生图。";
  } else {
    en += "the scene could not be saved: a resume makes one new image request";
    zh += "场景未能保存：继续将发起一次新的生图请求。";
  }
  return en + " / " + zh;
}

// What the seller reads when Gemini refuses the image request: the attempt was counted before it
// was sent, so every text says what to check before a resume pays again.
inline std::string provider_refused_note(long status) {
  if (status == 429)
    return "Gemini refused the image request: rate limit or quota reached. Wait, or check the quota and billing of "
           "your Google AI account, then Resume; this attempt is counted / Gemini 拒绝生图请求：已达速率或配额上限。"
           "请稍候或核查 Google AI 账户的配额与账单后继续；本次尝试已计数。";
  if (status == 401 || status == 403)
    return "Gemini refused the key: check the key and its access to the image model, then Resume / "
           "Gemini 拒绝该密钥：请核查密钥及其生图模型权限后继续。";
  if (status == 400 || status == 404)
    return "Gemini does not offer this image model to this key: check the model name on the Connection tab / "
           "此密钥无法使用该生图模型：请在“连接与费用”页核对模型名称。";
  const std::string code = std::to_string(status);
  return "Gemini answered with an error (" + code + "); check your provider's usage, then Resume later / Gemini 出错（" +
         code + "），请核查用量后稍后继续。";
}

// A local pack made in `seconds` ("8.4") after `attempts` image requests in all.
inline std::string local_pack_note(const std::string& seconds, long long attempts) {
  return seconds + "s; provider attempts=" + std::to_string(attempts) +
         "; check provider bill and review the pictures / 请核对供应商账单并人工复核图片。";
}

// Lines for the status line while a run works.
inline constexpr const char* UPLOADING_TEXT = "Uploading the photo / 正在上传图片";
inline constexpr const char* SUBMITTING_TEXT = "Submitting the job / 正在提交任务";
inline constexpr const char* DOWNLOADING_TEXT = "Downloading the pack / 正在下载图片包";
inline constexpr const char* MAKING_LOCALLY_TEXT = "Making the pack on this computer / 正在本机制作图片包";
inline constexpr const char* REUSING_BACKGROUND_TEXT =
    "Reusing background: no new model call / 复用背景，不再次调用模型。";
inline constexpr const char* CALLING_PROVIDER_TEXT =
    "Calling your Gemini account once / 正在调用您的 Gemini，一次请求。";

inline std::string cloud_job_text(const std::string& job_id) { return "Cloud job / 云端任务: " + job_id; }

// The service's word for the job ("queued") and the time waited ("0:45").
inline std::string waiting_text(const std::string& status, const std::string& waited) {
  return "Waiting for the service / 等待云端服务: " + status + ", " + waited;
}

// A task's folder holds a link where its saved scene should be: the task is not moved, so that
// nothing is read through the link into the new folder.
inline constexpr const char* LINKED_SCENE_NOTE =
    "The task's folder holds a link where its saved scene should be, so the task was not moved: put the scene file "
    "itself there, or delete the link (a new scene is then paid for) / 任务目录中缓存场景的位置是一个链接，任务未移动："
    "请换成场景文件本身，或删除该链接（之后会重新付费生成场景）。";

}  // namespace pictora

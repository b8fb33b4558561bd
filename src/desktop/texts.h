// The window's own texts for the seller, English and Chinese side by side, in one place: the
// code and the tests name them instead of spelling them again.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pictora::texts {

// The status line.
inline constexpr const char* READY = "Ready / 就绪。API keys are never included in task history / 任务历史不保存密钥。";
inline constexpr const char* PAUSING =
    "Stopping after active provider call; accepted cloud tasks continue / "
    "当前模型调用结束后停止；已接收的云端任务继续运行。";
inline constexpr const char* FINISHED = "Operation finished. See task details / 本轮操作结束，请查看任务详情。";
inline constexpr const char* TESTING = "Testing… / 正在测试…";
inline constexpr const char* CHECKING_CREDITS = "Checking the order's credits… / 正在查询订单额度…";
inline constexpr const char* PROCESSING = "Processing / 处理中: ";  // followed by the task ID

// The cost question's words to confirm: the screen's warnings, which do not refuse.
inline constexpr const char* CONFIRM_WORDS = "Words to confirm before paying / 付费前请确认这些用语：";

// The cost question's photo warnings: those left out, and what the seller can do about them.
inline std::string more_warnings(std::size_t n) {
  const std::string count = std::to_string(n);
  return "• " + count + (n == 1 ? " more warning" : " more warnings") +
         ": see the photos' tiles on the Generate tab / 另有 " + count + " 条提示，见生成页各图片下方";
}
inline constexpr const char* IF_WARNED =
    "Cancel to change photos or facts first; OK starts as shown / 取消可先更换图片或修改信息；确定则按上述开始。";

// The Generate tab's screening panel while the texts hold no blocked words.
inline constexpr const char* SCREEN_CLEAR =
    "Blocked claims in the texts below show here as you type / 下方文字中的禁用说法会在输入时显示在这里";

// Which task of a batch runs, beside its progress bar.
inline std::string batch_count(std::size_t task, std::size_t total) {
  const std::string i = std::to_string(task), n = std::to_string(total);
  return "Task " + i + " of " + n + " / 第 " + i + " 个，共 " + n + " 个";
}

// Box titles.
inline constexpr const char* BUSY_TITLE = "Busy / 处理中";
inline constexpr const char* CANNOT_START = "Cannot start / 无法开始";
inline constexpr const char* RESUME_TITLE = "Resume / 继续";
inline constexpr const char* RESUME_ALL_TITLE = "Resume all ready / 全部继续";
inline constexpr const char* BYOK_RESUME_TITLE = "BYOK resume / 继续自有 API 任务";
inline constexpr const char* SAVE_TITLE = "Save / 保存";
inline constexpr const char* SETTINGS_TITLE = "Settings / 设置";
inline constexpr const char* CONFIRM_COST_TITLE = "Confirm cost / 确认费用";
inline constexpr const char* BATCH_TITLE = "Batch / 批量";
inline constexpr const char* PHOTOS_TITLE = "Photos / 图片";
inline constexpr const char* OUTPUT_TITLE = "Output / 输出";
inline constexpr const char* BUY_CREDITS = "Buy image credits / 购买商品图额度";
inline constexpr const char* BROWSE_OUTPUT = "Browse output / 选择输出目录";
inline constexpr const char* CHOOSE_IMAGES = "Choose 1–10 images / 选择图片";

inline constexpr const char* BUSY = "Wait for the current operation / 请等待当前操作结束。";

// The Connection tab's settings and keys.
inline constexpr const char* KEYS_UNREADABLE =
    "Saved credentials could not be opened. Re-enter them / 无法读取保存的密钥，请重新输入。";
inline constexpr const char* SAVE_FAILED =
    "Could not securely save. Credentials remain session-only / 未能安全保存，密钥仅在本次使用。";
inline constexpr const char* SAVED_REMEMBERED =
    "Saved. Keys remembered on this computer, encrypted / 已保存；密钥已在本机加密保存。";
inline constexpr const char* SAVED_SESSION_ONLY =
    "Saved. Keys for this session only; earlier saved keys removed / 已保存；密钥仅本次有效，旧的已保存密钥已删除。";
// A keyring that is missing or locked is not the seller's mistake: say so, and what happens.
inline constexpr const char* NO_KEYRING_SAVE =
    "No unlocked keyring (Secret Service) is available: the keys were not saved and stay for this session only / "
    "没有可用的已解锁密钥环（Secret Service）：密钥未保存，仅在本次使用。";
inline constexpr const char* NO_KEYRING_LOAD =
    "Saved keys cannot be opened: no unlocked keyring (Secret Service) is available. Unlock it and restart, or "
    "enter the keys again for this session / 无法打开已保存的密钥：没有可用的已解锁密钥环（Secret Service）。"
    "请解锁后重启，或重新输入密钥（仅本次有效）。";
inline constexpr const char* ENTER_KEY = "Enter the selected mode's key / 请填写所选模式对应密钥。";
inline constexpr const char* ENTER_ORIGINAL_ORDER =
    "Enter this job's original order ID and key / 请先填写本任务原订单号及访问密钥。";

// The Generate tab's checks.
inline constexpr const char* FIX_THESE = "Fix these before generating / 生成前请修改以下各项：";
inline constexpr const char* NO_PHOTOS = "Select product images first / 请先选择商品图。";
inline constexpr const char* BAD_PHOTOS =
    "These photos cannot be used; nothing was stored or sent / 以下图片无法使用，未保存、未发送任何内容：";
inline constexpr const char* AT_MOST_TEN = "Choose at most 10 images / 每批最多 10 张。";
inline constexpr const char* NO_IMAGES = "No images / 尚未选择";

// The Tasks tab.
inline constexpr const char* NOTHING_TO_RESUME = "No task is ready or paused / 没有待继续的任务。";
inline constexpr const char* NO_OUTPUT_YET = "No output folder yet / 暂无输出目录。";

// What the seller calls each field the checks name: the brief's five texts first, in its order,
// then the keys and choices. The texts' captions on the Generate tab add their limits.
struct FieldWords {
  const char* key;
  const char* en;
  const char* zh;
};
inline constexpr FieldWords FIELDS[] = {
    {"sku", "SKU", "商品编号"},
    {"title", "Title", "标题"},
    {"features", "Verified features", "已核实卖点"},
    {"dimensions", "Actual dimensions", "实际尺寸"},
    {"scene", "Scene preference", "场景偏好"},
    {"order_key", "Order access key", "访问密钥"},
    {"gemini_key", "Gemini API key", "Gemini API 密钥"},
    {"order", "Order ID", "订单号"},
    {"platforms", "Platforms", "平台"},
    {"style", "Scene style", "场景风格"},
    {"facts_confirmed", "Facts are accurate", "确认商品信息真实"},
    {"rights_confirmed", "Right to use the images", "确认拥有图片使用权"},
};

inline FieldWords field_words(const std::string& key) {
  for (const FieldWords& f : FIELDS)
    if (key == f.key) return f;
  return {"", "Facts", "商品信息"};
}

inline std::string count(std::size_t n) { return std::to_string(n); }

// The status line while the photos of a batch are checked.
inline std::string checking_photos(std::size_t n, std::size_t total) {
  return "Checking photos… " + count(n) + " of " + count(total) + " / 正在检查图片… 第 " + count(n) + " 张，共 " +
         count(total) + " 张";
}

// At start-up, when tasks left by an earlier session wait for the seller.
inline std::string tasks_need_attention(std::size_t n) {
  return count(n) + (n == 1 ? " task needs" : " tasks need") + " your attention; see Tasks / " + count(n) +
         " 个任务需要处理，请查看任务页。";
}

// "Resume all ready": the question for the tasks of one mode, `paid` of which reuse what was
// paid (cloud: a job already ordered; local: a saved scene).
inline std::string resume_question(bool cloud, std::size_t n, std::size_t paid) {
  const std::string all = count(n), up_to = count(n - paid), k = count(paid);
  const std::string tasks = n == 1 ? " task" : " tasks";
  if (cloud)
    return "Resume " + all + " cloud" + tasks + ": up to " + up_to + " image credits; " + k + " already ordered " +
           (paid == 1 ? "is" : "are") + " only collected / 继续 " + all + " 个云端任务：最多 " + up_to + " 个额度；其中 " +
           k + " 个已下单，仅下载。";
  return "Resume " + all + " local" + tasks + ": up to " + up_to + " new image requests (" + k +
         (paid == 1 ? " has" : " have") + " a saved scene), billed by your provider / 继续 " + all +
         " 个本机任务：最多 " + up_to + " 次新生图请求（" + k + " 个已有缓存场景），由您的供应商计费。";
}

// Of the tasks resume all takes: paid cloud jobs that had stopped, which it only collects.
inline std::string stopped_jobs_collected(std::size_t n) {
  return count(n) + " of them stopped after the job was paid: their packs are only collected, no new credit / 其中 " +
         count(n) + " 个任务在付费后中断：仅下载图片包，不再扣额度。";
}

// At start-up: tasks left by an earlier session, some needing a look, some never started.
inline std::string tasks_waiting(std::size_t attention, std::size_t ready) {
  if (!ready) return tasks_need_attention(attention);
  const std::string also = count(ready) + (ready == 1 ? " is" : " are") + " ready to resume";
  if (!attention)
    return count(ready) + (ready == 1 ? " task is" : " tasks are") + " ready to resume; see Tasks / " + count(ready) +
           " 个任务待继续，请查看任务页。";
  return count(attention) + (attention == 1 ? " task needs" : " tasks need") + " your attention and " + also +
         "; see Tasks / " + count(attention) + " 个任务需要处理，" + count(ready) + " 个任务待继续，请查看任务页。";
}

inline std::string other_orders_stay(std::size_t n) {
  return count(n) + " tasks of other orders stay as they are / 其他订单的 " + count(n) + " 个任务保持不变。";
}

// Resuming one local task: whether it makes a billable request.
inline std::string byok_resume_question(bool saved_scene, long long earlier_requests) {
  const std::string tries = std::to_string(earlier_requests);
  if (saved_scene)
    return "A saved scene exists: no new image request will be made. Earlier requests: " + tries +
           " / 已有缓存场景：不会发起新的生图请求。此前请求次数：" + tries + "。";
  return "No saved scene: one new billable image request will be made. Earlier requests: " + tries +
         "; check your provider's bill first / 无缓存场景：将发起一次可能计费的生图请求。此前请求次数：" + tries +
         "，请先核查供应商账单。";
}

// A task whose folder cannot be written, at Resume.
inline std::string choose_other_folder(const std::string& parent, bool paid_job) {
  return "This task's output folder cannot be written: " + parent + "\nChoose another folder for it? " +
         (paid_job ? "The pack is paid for: it is only downloaded again, never ordered again. / " : "/ ") +
         "此任务的输出目录无法写入：" + parent + "\n是否为其选择其他目录？" +
         (paid_job ? "图片包已付费：只会重新下载，不会再次下单。" : "");
}

// A task whose folder is on a disk without room for its pack, at Resume.
inline std::string disk_full_choose_other(const std::string& parent, long long needed_mb, long long free_mb,
                                          bool paid_job) {
  const std::string need = std::to_string(needed_mb), have = std::to_string(free_mb);
  return "The disk holding this task's output folder is full: its pack needs about " + need + " MB, " + have +
         " MB are free: " + parent + "\nChoose another folder for it? " +
         (paid_job ? "The pack is paid for: it is only downloaded again, never ordered again. / " : "/ ") +
         "此任务输出目录所在磁盘已满：图片包约需 " + need + " MB，剩余 " + have + " MB：" + parent +
         "\n是否为其选择其他目录？" + (paid_job ? "图片包已付费：只会重新下载，不会再次下单。" : "");
}

// A batch that was paused with tasks left to do.
inline std::string paused_with(std::size_t left) {
  return "Paused: " + count(left) + (left == 1 ? " task" : " tasks") +
         " left to do; Resume selected, or Resume all ready / 已暂停：" + count(left) +
         " 个任务待继续；可继续所选任务，或全部继续。";
}

inline std::string too_many_dropped(std::size_t left_out) {
  return "At most 10 images per batch: " + count(left_out) + " not added / 每批最多 10 张：" + count(left_out) +
         " 张未添加。";
}

// settings.json did not parse: the window starts without it, the file kept as `kept` when it
// could be moved.
inline std::string settings_unreadable(const std::optional<std::string>& kept) {
  if (!kept)
    return "The saved settings could not be read; the window starts without them / "
           "无法读取已保存的设置，窗口以默认设置启动。";
  return "The saved settings could not be read; the window starts without them. The file was kept as " + *kept +
         " / 无法读取已保存的设置，窗口以默认设置启动；原文件已保留为 " + *kept + "。";
}

inline std::string no_copy_of(const std::string& name) {
  return "No copy could be made of " + name + ": the photo cannot be read / 无法为此图片制作副本：图片无法读取。";
}

}  // namespace pictora::texts

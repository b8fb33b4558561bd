// The Connection tab: how packs are paid for, the keys of each mode, the saved settings, and a
// connection test that never spends a credit or generates an image.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>

#include "core/utils/files.h"
#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "credentials/protection.h"
#include "credentials/vault.h"
#include "desktop/app.h"
#include "desktop/platform.h"
#include "desktop/widgets.h"
#include "engine/errors.h"

namespace pictora {
namespace {

using ui::button;
using ui::q;

constexpr const char* kSettingsWarning =
    "Saved credentials could not be opened. Re-enter them / 无法读取保存的密钥，请重新输入。";
constexpr const char* kSaveFailed =
    "Could not securely save. Credentials remain session-only / 未能安全保存，密钥仅在本次使用。";
constexpr const char* kSavedRemembered =
    "Saved. Keys remembered on this computer, encrypted / 已保存；密钥已在本机加密保存。";
constexpr const char* kSavedSessionOnly =
    "Saved. Keys for this session only; earlier saved keys removed / 已保存；密钥仅本次有效，旧的已保存密钥已删除。";
// A keyring that is missing or locked is not the seller's mistake: say so, and what happens.
constexpr const char* kNoKeyringSave =
    "No unlocked keyring (Secret Service) is available: the keys were not saved and stay for this session only / "
    "没有可用的已解锁密钥环（Secret Service）：密钥未保存，仅在本次使用。";
constexpr const char* kNoKeyringLoad =
    "Saved keys cannot be opened: no unlocked keyring (Secret Service) is available. Unlock it and restart, or "
    "enter the keys again for this session / 无法打开已保存的密钥：没有可用的已解锁密钥环（Secret Service）。"
    "请解锁后重启，或重新输入密钥（仅本次有效）。";

// What a failed connection test says: it names the connection, never tasks or billing, since
// a test spends nothing.
std::string test_failure(const std::string& mode, const std::exception_ptr& failure) {
  const bool cloud = mode == to_text(Mode::Cloud);
  try {
    std::rethrow_exception(failure);
  } catch (const ServiceRefused& e) {
    if (e.status == 429)
      return "Connection test: the service's rate limit was reached; wait a few minutes, then test again / "
             "连接测试：达到服务速率上限，请等几分钟再测试。";
    if (e.status >= 500)
      return "Connection test: the service answered with an error (" + std::to_string(e.status) +
             "); try again later / 连接测试：服务出错（" + std::to_string(e.status) + "），请稍后再试。";
    return e.what();  // the order's own answer: unknown, inactive, no credits
  } catch (const ServiceUnreachable&) {
  } catch (const UserError& e) {
    return e.what();
  } catch (const std::exception&) {
    log_failure("connection test", failure);
  }
  return cloud ? "Connection test: the image-pack service could not be reached or did not answer properly; check "
                 "the internet connection and test again / "
                 "连接测试：无法连接商品图服务或其回答无法读取，请检查网络后重试。"
               : "Connection test: Gemini could not be reached or did not answer properly; check the internet "
                 "connection and test again / 连接测试：无法连接 Gemini 或其回答无法读取，请检查网络后重试。";
}

// A titled frame across the page with a two-column grid inside.
QGroupBox* frame(const QString& title, QWidget* page, const char* name) {
  auto* box = new QGroupBox(title, page);
  box->setObjectName(name);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(12, 12, 12, 12);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(1, 1);
  return box;
}

}  // namespace

void App::build_connection() {
  QWidget* page = connection;
  QGridLayout* grid = ui::grid_of(page);
  int row = 0;
  const auto add = [&](QWidget* w, int top, int bottom) {
    grid->addWidget(ui::padded(w, top, bottom), row++, 0, 1, 2);
  };

  auto* cloud =
      new QRadioButton(q("Our API: buy our image-pack credits / 使用 Velmora API（购买我方商品图额度）"), page);
  cloud->setObjectName("mode_cloud");
  auto* byok = new QRadioButton(
      q("Your API: your own Gemini key, billed by your provider / 使用自己的 Gemini API（供应商单独计费）"), page);
  byok->setObjectName("mode_byok");
  auto* modes = new QButtonGroup(page);
  modes->addButton(cloud);
  modes->addButton(byok);
  add(cloud, 6, 6);
  add(byok, 6, 6);
  mode.bind(cloud, to_text(Mode::Cloud));
  mode.bind(byok, to_text(Mode::Byok));

  QGroupBox* ours = frame(q("Our API / 我方 API"), page, "our_api");
  entry(ours, q("Order ID / 订单号"), order, 0)->setObjectName("order");
  entry(ours, q("Order access key / 访问密钥"), order_key, 1, true)->setObjectName("order_key");
  ui::grid_of(ours)->addWidget(ui::label(q("Uses existing web credits. No extra desktop fee for cloud mode. The access "
                                           "key is your order's, not a model key.\n"
                                           "沿用网页商品图额度，不额外收取客户端费用；不是填入我们的模型密钥。"),
                                         ours, 850),
                               2, 0, 1, 2);
  add(ours, 10, 10);

  QGroupBox* yours = frame(q("Your API / 自有 API · Gemini image generation"), page, "your_api");
  entry(yours, q("Gemini API key / 客户密钥"), gemini_key, 0, true)->setObjectName("gemini_key");
  entry(yours, q("Image model / 生图模型"), model, 1)->setObjectName("model");
  ui::grid_of(yours)->addWidget(
      ui::label(q("Beta software evaluation: no software charge in this build (release licence pricing not yet "
                  "enabled); provider usage is NOT free.\n"
                  "本构建为软件测试版，不收软件费；模型费由您的 Google 账户承担。正式版授权价格尚未启用。\n"
                  "Only scene text goes to Google in this image workflow. Product cutout/layout runs locally.\n"
                  "本商品图流程仅发送场景描述至 Google；原图抠图和排版在本机进行。"),
                yours, 850),
      2, 0, 1, 2);
  add(yours, 8, 8);

  auto* keep = new QCheckBox(q(REMEMBER_CAPTION), page);
  keep->setObjectName("remember");
  remember.bind(keep);
  add(keep, 10, 10);

  // Save and Test stay in sight below the page, at every window size.
  QHBoxLayout* line = actions_of(page);
  line->setSpacing(16);
  QWidget* buttons = line->parentWidget();
  QPushButton* save = button(q("Save / 保存设置"), buttons, "save_settings");
  QPushButton* test = button(q("Test selected connection / 测试所选连接"), buttons, "test_connection");
  QPushButton* shop = button(q("Buy image credits / 购买商品图额度"), buttons, "buy_credits");
  for (QPushButton* b : {save, test, shop}) line->addWidget(b);
  line->addStretch(1);
  QObject::connect(save, &QPushButton::clicked, [this] { save_settings(); });
  QObject::connect(test, &QPushButton::clicked, [this] { test_connection(); });
  QObject::connect(shop, &QPushButton::clicked, [this] { reveal(q(ORIGIN + "/ecommerce/images/"), Target::Address); });
  test_button_ = test;

  add(ui::label(q("No automatic switching or chargeable retries. API key metadata checks do not generate images.\n"
                  "不会自动切换付费模式或自动重试生图。测试 Gemini 连接仅读模型信息，不生成图片。"),
                page, 880),
      12, 12);
  grid->setRowStretch(row, 1);
}

void App::load_settings() {
  try {
    std::error_code ec;
    const Json saved = std::filesystem::exists(settings_path(), ec) ? read_json(settings_path()) : Json::object();
    if (ec) throw FileError("cannot check " + settings_path().string());
    const std::pair<const char*, BoundText*> members[] = {
        {"mode", &mode}, {"order", &order}, {"model", &model}, {"output", &output}, {"photo_folder", &photo_folder}};
    if (!saved.is_object()) throw JsonError("settings are not a JSON object");
    for (const auto& [key, value] : members)
      if (saved.contains(key)) value->set(text_form(saved.at(key)));
    if (saved.contains("form")) restore_form(saved.at("form"));
    const Json keys = load(credentials_path(), protection());
    order_key.set(keys.contains("order_key") ? text_form(keys.at("order_key")) : "");
    gemini_key.set(keys.contains("gemini_key") ? text_form(keys.at("gemini_key")) : "");
    remember.set(!keys.empty());
  } catch (const ProtectionError& e) {
    dialogs_.warning(root, q("Settings / 设置"),
                     q(std::string(e.what()) == PROTECTION_UNAVAILABLE ? kNoKeyringLoad : kSettingsWarning));
  } catch (const std::exception&) {
    dialogs_.warning(root, q("Settings / 设置"), q(kSettingsWarning));
  }
}

void App::save_settings() {
  try {
    write_file_atomic(settings_path(), home / "settings.pending", dump_json(settings_json(true), JsonLayout::Pretty),
                      Access::Private);
    if (remember.get()) {
      save(credentials_path(),
           Json{{"order_key", uni::strip(order_key.get())}, {"gemini_key", uni::strip(gemini_key.get())}},
           protection());
    } else {
      std::error_code ec;
      std::filesystem::remove(credentials_path(), ec);
      if (ec) throw FileError("cannot remove the saved credentials");
    }
    say(remember.get() ? kSavedRemembered : kSavedSessionOnly);
  } catch (const ProtectionError& e) {
    dialogs_.error(root, q("Save / 保存"),
                   q(std::string(e.what()) == PROTECTION_UNAVAILABLE ? kNoKeyringSave : kSaveFailed));
  } catch (const std::exception&) {
    dialogs_.error(root, q("Save / 保存"), q(kSaveFailed));
  }
}

void App::test_connection() {
  if (busy || pending_) {
    dialogs_.info(root, q(BUSY_TITLE), q(BUSY_TEXT));
    return;
  }
  // Everything the worker needs is read here, on the window thread.
  const std::string chosen = mode.get();
  const std::string order_id = uni::strip(order.get());
  const std::string access_key = order_key.get();
  const std::string api_key = gemini_key.get();
  const std::string model_name = uni::strip(model.get());
  say("Testing… / 正在测试…");  // the previous result is gone until this one is known
  testing_ = true;
  test_button_->setEnabled(false);
  background([=, events = events, services = services_] {
    std::string result;
    try {
      if (chosen == to_text(Mode::Cloud)) {
        const Json answer = Cloud(OrderId{order_id}, Secret{access_key}, nullptr, services.cloud).status();
        result =
            "Connected / 已连接；credits remaining / 剩余额度: " + text_form(answer.at("credits").at("remaining")) +
            "；available / 服务可用: " + text_form(answer.at("available"));
      } else {
        result = test_gemini(api_key, model_name, services.gemini);
      }
    } catch (...) {
      result = test_failure(chosen, std::current_exception());
    }
    events->put({"message", result});
  });
}

std::string App::secret_for(Mode for_mode) const {
  const std::string key = uni::strip(for_mode == Mode::Cloud ? order_key.get() : gemini_key.get());
  if (key.empty()) throw UserError("Enter the selected mode's key / 请填写所选模式对应密钥。");
  return key;
}

}  // namespace pictora

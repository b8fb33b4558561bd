/*
 * Builds the tab's widgets and ties each choice or entry to a bound member, so that the widgets
 * themselves hold what the seller typed. The constructor has to run first: it creates the buttons
 * that the mode and testing methods later look up or point to. Afterwards, restoring writes
 * through the bound members into the widgets, and reading a value or a key takes it back from them
 * at that moment. Button clicks go straight to App, which must therefore outlive the page.
 */
#include "desktop/connection_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

#include "core/utils/logger.h"
#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "desktop/app.h"
#include "desktop/platform.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "image/gemini.h"

namespace pictora {
namespace {

using ui::button;
using ui::q;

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

// The sections share `row` by reference, each taking the next free grid row: the modes use 0 and
// 1, the two frames 2 and 3, the checkbox 4 and the note 5. A new section has to advance it too,
// or the next one lands on the same row.
ConnectionPage::ConnectionPage(QWidget* parent, App& app)
    : TabPage(parent, "connection"), model_(DEFAULT_IMAGE_MODEL) {
  int row = 0;
  add_modes(row);
  add_our_api(row);
  add_your_api(row);
  auto* keep = new QCheckBox(q(REMEMBER_CAPTION), content());
  keep->setObjectName("remember");
  remember_.bind(keep);
  grid()->addWidget(ui::padded(keep, 10, 10), row++, 0, 1, 2);
  add_actions(app);
  grid()->addWidget(
      ui::padded(ui::label(q("No automatic switching or chargeable retries. API key metadata checks do not generate "
                             "images.\n"
                             "不会自动切换付费模式或自动重试生图。测试 Gemini 连接仅读模型信息，不生成图片。"),
                           content(), 880),
                 12, 12),
      row++, 0, 1, 2);
  // Row 6 is empty here and takes the spare height, which keeps the sections together at the top.
  grid()->setRowStretch(row, 1);
}

namespace {

// From the moment a key is typed or loaded, the process keeps out of core dumps and out of
// other programs' reach.
void guard_key_entry(QLineEdit* entry, const char* name) {
  entry->setObjectName(name);
  // textChanged also fires for text set by code, so a restored key counts like a typed one;
  // textEdited would miss it. Clearing the entry undoes nothing.
  QObject::connect(entry, &QLineEdit::textChanged, entry, [](const QString& text) {
    if (!text.isEmpty()) keep_out_of_dumps();
  });
}

}  // namespace

void ConnectionPage::add_modes(int& row) {
  auto* cloud =
      new QRadioButton(q("Our API: buy our image-pack credits / 使用 Velmora API（购买我方商品图额度）"), content());
  cloud->setObjectName("mode_cloud");
  auto* byok = new QRadioButton(
      q("Your API: your own Gemini key, billed by your provider / 使用自己的 Gemini API（供应商单独计费）"), content());
  byok->setObjectName("mode_byok");
  // The group keeps the two exclusive whichever parent widgets they end up in.
  auto* modes = new QButtonGroup(content());
  modes->addButton(cloud);
  modes->addButton(byok);
  for (QRadioButton* radio : {cloud, byok}) grid()->addWidget(ui::padded(radio, 6, 6), row++, 0, 1, 2);
  // mode_ starts as Cloud, so the first bind checks this button, and the second reads Cloud back
  // from it and leaves the other unchecked.
  mode_.bind(cloud, to_text(Mode::Cloud));
  mode_.bind(byok, to_text(Mode::Byok));
}

void ConnectionPage::add_our_api(int& row) {
  QGroupBox* ours = frame(q("Our API / 我方 API"), content(), "our_api");
  ui::entry(ours, q("Order ID / 订单号"), order_, 0)->setObjectName("order");
  guard_key_entry(ui::entry(ours, q("Order access key / 访问密钥"), order_key_, 1, true), "order_key");
  ui::grid_of(ours)->addWidget(ui::label(q("Uses existing web credits. No extra desktop fee for cloud mode. The access "
                                           "key is your order's, not a model key.\n"
                                           "沿用网页商品图额度，不额外收取客户端费用；不是填入我们的模型密钥。"),
                                         ours, 850),
                               2, 0, 1, 2);
  grid()->addWidget(ui::padded(ours, 10, 10), row++, 0, 1, 2);
}

void ConnectionPage::add_your_api(int& row) {
  QGroupBox* yours = frame(q("Your API / 自有 API · Gemini image generation"), content(), "your_api");
  guard_key_entry(ui::entry(yours, q("Gemini API key / Gemini API 密钥"), gemini_key_, 0, true), "gemini_key");
  ui::entry(yours, q("Image model / 生图模型"), model_, 1)->setObjectName("model");
  ui::grid_of(yours)->addWidget(
      ui::label(q("Beta software evaluation: no software charge in this build (release licence pricing not yet "
                  "enabled); provider usage is NOT free.\n"
                  "本构建为软件测试版，不收软件费；模型费由您的 Google 账户承担。正式版授权价格尚未启用。\n"
                  "Only scene text goes to Google in this image workflow. Product cutout/layout runs locally.\n"
                  "本商品图流程仅发送场景描述至 Google；原图抠图和排版在本机进行。"),
                yours, 850),
      2, 0, 1, 2);
  grid()->addWidget(ui::padded(yours, 8, 8), row++, 0, 1, 2);
}

// Save and Test stay in sight below the page, at every window size.
void ConnectionPage::add_actions(App& app) {
  QHBoxLayout* line = actions();
  line->setSpacing(16);
  QWidget* buttons = line->parentWidget();
  QPushButton* save = button(ui::keyed(q("Save / 保存设置"), QLatin1Char('S')), buttons, "save_settings");
  test_button_ = button(ui::keyed(q("Test selected connection / 测试所选连接"), QLatin1Char('T')), buttons, "test_connection");
  QPushButton* shop = button(ui::keyed(q(texts::BUY_CREDITS), QLatin1Char('B')), buttons, "buy_credits");
  for (QPushButton* b : {save, test_button_, shop}) line->addWidget(b);
  line->addStretch(1);
  QObject::connect(save, &QPushButton::clicked, [&app] { app.save_settings(); });
  QObject::connect(test_button_, &QPushButton::clicked, [&app] { app.test_connection(); });
  QObject::connect(shop, &QPushButton::clicked, [&app] { app.open_credit_shop(); });
}

// The order must match the fields of ConnectionValues: four of them are strings, so a swap would
// still compile. A mode text that isn't recognised counts as Cloud.
ConnectionValues ConnectionPage::values() const {
  return {mode_from_text(mode_.get()).value_or(Mode::Cloud), order_.get(), order_key_.get(), gemini_key_.get(), model_.get(), remember_.get()};
}

void ConnectionPage::restore(Mode mode, const std::string& order, const std::string& model) {
  mode_.set(to_text(mode));
  order_.set(order);
  model_.set(model);
}

// The keys are registered with the log filter before set(), because filling an entry already runs
// its change handlers.
void ConnectionPage::restore_keys(const std::string& order_key, const std::string& gemini_key, bool remember) {
  hide_in_logs(order_key);
  hide_in_logs(gemini_key);
  order_key_.set(order_key);
  gemini_key_.set(gemini_key);
  remember_.set(remember);
}

Secret ConnectionPage::secret_for(Mode mode) const {
  std::string typed = mode == Mode::Cloud ? order_key_.get() : gemini_key_.get();
  // Declared after `typed`, so it is destroyed first and wipes the untrimmed text on return and on
  // the throw alike.
  const WipeOnExit wiped(typed);
  Secret key{uni::strip(typed)};
  if (key.value.empty()) throw UserError(texts::ENTER_KEY);
  hide_in_logs(key.value);
  return key;
}

void ConnectionPage::on_mode_changed(std::function<void()> changed) {
  // The names must match those given in add_modes. One switch toggles both buttons, one off and
  // one on, so `changed` runs twice; a restore that changes the mode triggers it as well.
  for (const char* name : {"mode_cloud", "mode_byok"})
    QObject::connect(findChild<QAbstractButton*>(name), &QAbstractButton::toggled, this, changed);
}

void ConnectionPage::set_testing(bool testing) {
  // A disabled button hands its focus on to the next one (the credit shop), where the seller's
  // next Enter would open it: the focus comes back when the test ends.
  if (testing) refocus_ = test_button_->hasFocus();
  test_button_->setEnabled(!testing);
  // The button must be enabled again before it can take the focus. The exchange clears the flag,
  // so a second call with false does not pull the focus back.
  if (!testing && std::exchange(refocus_, false)) test_button_->setFocus(Qt::OtherFocusReason);
}

}  // namespace pictora

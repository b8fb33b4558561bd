// The form a seller comes back to: the last facts, platforms, style, payment mode and output
// folder are written to settings.json a moment after they change (keys never: they follow
// the Save button and the remember box alone), and read back at start-up.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabWidget>

#include <algorithm>

#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "core/utils/unicode.h"
#include "desktop/app.h"
#include "desktop/widgets.h"

namespace pictora {

Json App::form_json() const {
  Json form = Json::object();
  for (const auto& [key, value] : fields) form[key] = value.get();
  Json ticked = Json::array();
  for (const auto& [key, value] : platforms)
    if (value.get()) ticked.push_back(key);
  form["platforms"] = std::move(ticked);
  form["style"] = style.get();
  return form;
}

void App::restore_form(const Json& form) {
  if (!form.is_object()) return;
  for (auto& [key, value] : fields)
    if (form.contains(key) && form.at(key).is_string()) value.set(form.at(key).get<std::string>());
  if (form.contains("platforms") && form.at("platforms").is_array())
    for (auto& [key, value] : platforms)
      value.set(std::find(form.at("platforms").begin(), form.at("platforms").end(), Json(key)) !=
                form.at("platforms").end());
  // A style the templates no longer have leaves the choice as it is.
  if (form.contains("style") && form.at("style").is_string()) style.set(form.at("style").get<std::string>());
}

Json App::settings_json(bool with_entries) const {
  Json saved = Json::object();
  std::error_code ec;
  if (!with_entries && std::filesystem::exists(settings_path(), ec)) try {
      saved = read_json(settings_path());
    } catch (const std::exception&) {
      // unreadable: written afresh from what the window holds
    }
  if (!saved.is_object()) saved = Json::object();
  // The order ID and model as the seller last saved them; the rest as the window holds it.
  Json out = Json::object();
  out["mode"] = mode.get();
  out["order"] = with_entries ? Json(uni::strip(order.get())) : saved.value("order", Json(uni::strip(order.get())));
  out["model"] = with_entries ? Json(uni::strip(model.get())) : saved.value("model", Json(uni::strip(model.get())));
  out["output"] = output.get();
  out["form"] = form_json();
  out["photo_folder"] = photo_folder.get();
  return out;
}

void App::remember_form() {
  form_timer_.stop();
  try {
    write_file_atomic(settings_path(), home / "settings.pending", dump_json(settings_json(false), JsonLayout::Pretty),
                      Access::Private);
  } catch (const std::exception& e) {
    // Nothing for the seller to act on: the form is still in the window.
    setup_logger().warning(std::string("cannot remember the form: ") + e.what());
  }
}

void App::watch_form() {
  form_timer_.setSingleShot(true);
  QObject::connect(&form_timer_, &QTimer::timeout, [this] { remember_form(); });
  const auto later = [this] { form_timer_.start(400); };
  for (auto* edit : workbench->findChildren<QLineEdit*>()) QObject::connect(edit, &QLineEdit::textChanged, later);
  for (auto* box : workbench->findChildren<QAbstractButton*>()) QObject::connect(box, &QAbstractButton::toggled, later);
  for (auto* combo : workbench->findChildren<QComboBox*>())
    QObject::connect(combo, &QComboBox::currentIndexChanged, later);
  for (auto* radio : connection->findChildren<QAbstractButton*>())
    if (radio->objectName().startsWith("mode_")) QObject::connect(radio, &QAbstractButton::toggled, later);
}

void App::show_paying() {
  paying->setText(mode.get() == to_text(Mode::Cloud)
                      ? ui::q("Paying with: image credits of your order / 付费方式：订单的商品图额度")
                      : ui::q("Paying with: your Gemini key, billed by your provider / "
                              "付费方式：您的 Gemini 密钥，由供应商计费"));
}

void App::use_task_facts() {
  const std::optional<Job> job = selected();
  if (!job) return;
  Json form = job->data.brief.is_object() ? job->data.brief : Json::object();
  restore_form(form);
  // The confirmations are the seller's, given again for every batch.
  tabs->setCurrentIndex(1);
}

}  // namespace pictora

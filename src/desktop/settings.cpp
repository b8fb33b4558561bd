// The window's settings and keys: settings.json holds the payment mode, the order ID and model
// as last saved, the output folder and the form a seller comes back to (written a moment after
// it changes); the keys follow the Save button and the remember box alone. And the connection
// test, which reads the Connection tab's values and spends nothing.
#include <QMainWindow>

#include "core/utils/files.h"
#include "core/utils/logger.h"
#include "core/utils/memory.h"
#include "core/utils/unicode.h"
#include "core/utils/user_error.h"
#include "credentials/protection.h"
#include "credentials/vault.h"
#include "desktop/app_state.h"
#include "desktop/connection_page.h"
#include "desktop/generate_page.h"
#include "desktop/texts.h"
#include "desktop/widgets.h"
#include "engine/errors.h"

namespace pictora {
namespace {

using ui::q;

std::filesystem::path settings_path(const std::filesystem::path& home) { return home / "settings.json"; }
std::filesystem::path credentials_path(const std::filesystem::path& home) { return home / "credentials.dpapi"; }

// A true/false answer in both languages (a code word such as "True" is no Chinese); any other
// value as it came.
std::string yes_no(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "yes / 是" : "no / 否";
  return text_form(value);
}

// What a failed connection test says: it names the connection, never tasks or billing, since
// a test spends nothing.
std::string test_failure(Mode mode, const std::exception_ptr& failure) {
  const bool cloud = mode == Mode::Cloud;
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

// The keys as the vault stores or gives them back, wiped when they go.
struct WipedKeys {
  Json values;
  ~WipedKeys() {
    if (auto* object = values.get_ptr<Json::object_t*>())
      for (auto& [name, value] : *object)
        if (auto* text = value.get_ptr<std::string*>()) wipe_text(*text);
  }
};

// Renames an unreadable file to the first free "<stem>.broken.json", "<stem>.broken-2.json", …
// beside it; the name it got, or nothing when it could not be moved.
std::optional<std::string> keep_aside(const std::filesystem::path& path) {
  std::error_code ec;
  for (int n = 1; n < 100; ++n) {
    const std::string name = path_text(path.stem()) + ".broken" + (n == 1 ? "" : "-" + std::to_string(n)) + ".json";
    const std::filesystem::path aside = path.parent_path() / path_from_text(name);
    if (std::filesystem::symlink_status(aside, ec).type() != std::filesystem::file_type::not_found) continue;
    std::filesystem::rename(path, aside, ec);
    if (ec) break;
    return name;
  }
  setup_logger().warning("unreadable settings not kept aside: " + ec.message());
  return std::nullopt;
}

}  // namespace

void App::load_settings() {
  // Apart: a settings file that does not parse must not keep the saved keys from loading.
  restore_settings();
  restore_keys();
}

void App::restore_settings() {
  const std::filesystem::path path = settings_path(s_->home);
  try {
    std::error_code ec;
    const Json saved = std::filesystem::exists(path, ec) ? read_json(path) : Json::object();
    if (ec) throw FileError("cannot check " + path.string());
    if (!saved.is_object()) throw JsonError("settings are not a JSON object");
    const auto text = [&](const char* key, const std::string& otherwise) {
      return saved.contains(key) ? text_form(saved.at(key)) : otherwise;
    };
    const ConnectionValues shown = s_->connection->values();
    s_->connection->restore(mode_from_text(text("mode", to_text(shown.mode))).value_or(shown.mode),
                            text("order", shown.order), text("model", shown.model));
    s_->generate->set_output(text("output", s_->generate->output()));
    s_->generate->set_photo_folder(text("photo_folder", s_->generate->photo_folder()));
    if (saved.contains("form")) s_->generate->restore_form(saved.at("form"));
  } catch (const std::exception&) {
    // Kept as it is under another name: the next remembered form would otherwise replace it.
    // The reader's message stays out of the log: it quotes what it last read.
    const std::optional<std::string> kept = keep_aside(path);
    setup_logger().warning("settings.json could not be read; " + (kept ? "kept as " + *kept : "left in place"));
    s_->dialogs.warning(s_->root, q(texts::SETTINGS_TITLE), q(texts::settings_unreadable(kept)));
  }
}

void App::restore_keys() {
  try {
    const WipedKeys saved{load(credentials_path(s_->home), protection())};
    const Json& keys = saved.values;
    std::string order_key = keys.contains("order_key") ? text_form(keys.at("order_key")) : "";
    std::string gemini_key = keys.contains("gemini_key") ? text_form(keys.at("gemini_key")) : "";
    const WipeOnExit order_key_wiped(order_key), gemini_key_wiped(gemini_key);
    s_->connection->restore_keys(order_key, gemini_key, !keys.empty());
  } catch (const ProtectionError& e) {
    s_->dialogs.warning(
        s_->root, q(texts::SETTINGS_TITLE),
        q(std::string(e.what()) == PROTECTION_UNAVAILABLE ? texts::NO_KEYRING_LOAD : texts::KEYS_UNREADABLE));
  } catch (const std::exception&) {
    s_->dialogs.warning(s_->root, q(texts::SETTINGS_TITLE), q(texts::KEYS_UNREADABLE));
  }
}

Json App::settings_json(bool with_entries) const {
  const std::filesystem::path path = settings_path(s_->home);
  Json saved = Json::object();
  std::error_code ec;
  if (!with_entries && std::filesystem::exists(path, ec)) try {
      saved = read_json(path);
    } catch (const std::exception&) {
      // unreadable: written afresh from what the window holds
    }
  if (!saved.is_object()) saved = Json::object();
  // The order ID and model as the seller last saved them; the rest as the window holds it.
  const ConnectionValues connection = s_->connection->values();
  const std::string order = uni::strip(connection.order), model = uni::strip(connection.model);
  Json out = Json::object();
  out["mode"] = to_text(connection.mode);
  out["order"] = with_entries ? Json(order) : saved.value("order", Json(order));
  out["model"] = with_entries ? Json(model) : saved.value("model", Json(model));
  out["output"] = s_->generate->output();
  out["form"] = s_->generate->form();
  out["photo_folder"] = s_->generate->photo_folder();
  return out;
}

void App::remember_form() {
  s_->form_timer.stop();
  try {
    write_file_atomic(settings_path(s_->home), s_->home / "settings.pending",
                      dump_json(settings_json(false), JsonLayout::Pretty), Access::Private);
  } catch (const std::exception& e) {
    // Nothing for the seller to act on: the form is still in the window.
    setup_logger().warning(std::string("cannot remember the form: ") + e.what());
  }
}

void App::save_settings() {
  const ConnectionValues connection = s_->connection->values();
  try {
    write_file_atomic(settings_path(s_->home), s_->home / "settings.pending",
                      dump_json(settings_json(true), JsonLayout::Pretty), Access::Private);
    if (connection.remember) {
      const WipedKeys keys{
          Json{{"order_key", uni::strip(connection.order_key)}, {"gemini_key", uni::strip(connection.gemini_key)}}};
      save(credentials_path(s_->home), keys.values, protection());
    } else {
      std::error_code ec;
      std::filesystem::remove(credentials_path(s_->home), ec);
      if (ec) throw FileError("cannot remove the saved credentials");
    }
    say(connection.remember ? texts::SAVED_REMEMBERED : texts::SAVED_SESSION_ONLY);
  } catch (const ProtectionError& e) {
    s_->dialogs.error(s_->root, q(texts::SAVE_TITLE),
                      q(std::string(e.what()) == PROTECTION_UNAVAILABLE ? texts::NO_KEYRING_SAVE : texts::SAVE_FAILED));
  } catch (const std::exception&) {
    s_->dialogs.error(s_->root, q(texts::SAVE_TITLE), q(texts::SAVE_FAILED));
  }
}

void App::test_connection() {
  if (s_->busy || s_->pending) {
    s_->dialogs.info(s_->root, q(texts::BUSY_TITLE), q(texts::BUSY));
    return;
  }
  // Everything the worker needs is read here, on the window thread.
  const ConnectionValues connection = s_->connection->values();
  const Mode chosen = connection.mode;
  const std::string order_id = uni::strip(connection.order);
  const Secret access_key{connection.order_key};
  const Secret api_key{connection.gemini_key};
  const std::string model_name = uni::strip(connection.model);
  say(texts::TESTING);  // the previous result is gone until this one is known
  s_->testing = true;
  s_->connection->set_testing(true);
  background([=, events = s_->events, services = s_->services] {
    std::string result;
    try {
      if (chosen == Mode::Cloud) {
        const Json answer = Cloud(OrderId{order_id}, access_key, nullptr, services.cloud).status();
        result =
            "Connected / 已连接；credits remaining / 剩余额度: " + text_form(answer.at("credits").at("remaining")) +
            "；available / 服务可用: " + yes_no(answer.at("available"));
      } else {
        result = test_gemini(api_key.value, model_name, services.gemini);
      }
    } catch (...) {
      result = test_failure(chosen, std::current_exception());
    }
    events->put({UiEvent::Kind::Message, result});
  });
}

Secret App::secret_for(Mode mode) const { return s_->connection->secret_for(mode); }

}  // namespace pictora

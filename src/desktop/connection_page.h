// The Connection tab: the payment mode, the order and its key, the seller's own Gemini key and
// model, and whether the keys are remembered. It only shows and edits them; App saves them and
// tests the connection.
#pragma once

#include <functional>
#include <string>

#include "core/utils/memory.h"
#include "desktop/bound.h"
#include "desktop/tab_page.h"
#include "engine/job.h"
#include "engine/keys.h"

class QPushButton;

namespace pictora {

class App;

// What the Connection tab holds, as typed.
struct ConnectionValues {
  Mode mode = Mode::Cloud;
  std::string order;
  std::string order_key;
  std::string gemini_key;
  std::string model;
  bool remember = false;
  ~ConnectionValues() {
    wipe_text(order_key);
    wipe_text(gemini_key);
  }
};

class ConnectionPage : public TabPage {
 public:
  ConnectionPage(QWidget* parent, App& app);

  ConnectionValues values() const;
  // What settings.json gave back; the keys come from the credential file instead.
  void restore(Mode mode, const std::string& order, const std::string& model);
  void restore_keys(const std::string& order_key, const std::string& gemini_key, bool remember);
  // The key of `mode`, trimmed; UserError when it is empty.
  Secret secret_for(Mode mode) const;
  // Called whenever the seller picks the other mode.
  void on_mode_changed(std::function<void()> changed);
  // While a connection test runs, its button waits.
  void set_testing(bool testing);

 private:
  void add_modes(int& row);
  void add_our_api(int& row);
  void add_your_api(int& row);
  void add_actions(App& app);

  BoundText mode_{to_text(Mode::Cloud)};
  BoundText order_;
  BoundText order_key_{"", Holds::Key};
  BoundText gemini_key_{"", Holds::Key};
  BoundText model_;
  BoundBool remember_;
  QPushButton* test_button_ = nullptr;
  bool refocus_ = false;  // the test button had the focus when its test began
};

}  // namespace pictora

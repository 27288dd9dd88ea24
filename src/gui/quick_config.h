#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "selection_slider.h"

class QBoxLayout;
class QDialog;
class QLabel;

// The settings dialogs' framework: every input names the configuration setting it edits
// ("timer/main_time", "trainer/eval_thresholds::2"), so filling a form from the configuration
// and writing it back are walks over the form's inputs. A dialog adds only what must follow
// the write.
namespace dovella {

class DovellaGui;
class ConfigInput;

// A field whose text cannot be read as its setting's value.
class InputParseError : public std::runtime_error {
 public:
  InputParseError(const ConfigInput& input, const std::string& reason);
  // The field, so that the dialog can point at it.
  const QWidget* widget;
};

// What every settings input has: the setting it edits (empty: not a setting), its value as
// read from what was typed (throws InputParseError), the text as typed, and filling it from
// a stored value.
class ConfigInput {
 public:
  virtual ~ConfigInput() = default;
  virtual nlohmann::ordered_json input_value() const = 0;
  virtual QString raw_input_value() const = 0;
  virtual void set_input_value(const nlohmann::ordered_json& value) = 0;
  // The class name that errors mention ("LabelledFloatInput").
  virtual const char* input_class() const = 0;
  virtual QWidget* as_widget() = 0;

  std::string input_property;
};

class LabelledTextInput : public QLineEdit, public ConfigInput {
  Q_OBJECT
 public:
  explicit LabelledTextInput(std::string property, QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override;
  QString raw_input_value() const override { return text(); }
  void set_input_value(const nlohmann::ordered_json& value) override;
  const char* input_class() const override { return "LabelledTextInput"; }
  QWidget* as_widget() override { return this; }
};

// A path: blanks around it are dropped, line breaks become blanks. With check_path, a path
// that does not exist (looked up among the program's own files too) shows as an error.
class LabelledPathInput : public LabelledTextInput {
  Q_OBJECT
 public:
  explicit LabelledPathInput(std::string property, QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override;
  const char* input_class() const override { return "LabelledPathInput"; }
  void set_check_path(bool check);
  bool path_missing() const { return missing_; }

 private:
  void check();
  bool check_path_ = true;
  bool missing_ = false;
};

// A decimal number; the empty field counts as 0.0. Only number characters can be typed.
class LabelledFloatInput : public LabelledTextInput {
  Q_OBJECT
 public:
  explicit LabelledFloatInput(std::string property, QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override;
  const char* input_class() const override { return "LabelledFloatInput"; }
};

// A whole number; the empty field counts as 0. Only digits can be typed.
class LabelledIntInput : public LabelledTextInput {
  Q_OBJECT
 public:
  explicit LabelledIntInput(std::string property, QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override;
  const char* input_class() const override { return "LabelledIntInput"; }
};

class LabelledCheckBox : public QCheckBox, public ConfigInput {
  Q_OBJECT
 public:
  explicit LabelledCheckBox(std::string property, QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override { return isChecked(); }
  QString raw_input_value() const override { return isChecked() ? QStringLiteral("true") : QStringLiteral("false"); }
  // Ticked exactly for the boolean true (or the text "true" in any case).
  void set_input_value(const nlohmann::ordered_json& value) override;
  const char* input_class() const override { return "LabelledCheckBox"; }
  QWidget* as_widget() override { return this; }
};

// A drop-down of keys shown as (translated) texts; its value is the selected key.
class LabelledSpinner : public QComboBox, public ConfigInput {
  Q_OBJECT
 public:
  explicit LabelledSpinner(std::string property, QWidget* parent = nullptr);
  // Keys with the texts shown for them; the texts are the keys' catalogue texts when
  // `translate` is set, and follow the language.
  void set_keys(std::vector<std::string> keys, bool translate = true);
  void set_entries(std::vector<std::pair<std::string, QString>> entries);
  nlohmann::ordered_json input_value() const override;
  QString raw_input_value() const override { return currentText(); }
  // Selects the entry of that key, or the first one.
  void set_input_value(const nlohmann::ordered_json& value) override;
  const char* input_class() const override { return "LabelledSpinner"; }
  QWidget* as_widget() override { return this; }

 private:
  void retranslate();
  std::vector<std::string> keys_;
  bool translate_ = true;
};

// A setting with a list of offered values: a selection slider over (value, label) pairs with
// a text box beside it. The value is the number typed into the box, or the slider's entry
// when the box is empty; a stored value moves the slider to the nearest entry and shows in
// the box as it is.
class LabelledSelectionSlider : public SelectionSliderBox, public ConfigInput {
  Q_OBJECT
 public:
  LabelledSelectionSlider(std::string property, std::vector<SelectionSlider::Entry> values, bool key_option = false,
                          QWidget* parent = nullptr);
  nlohmann::ordered_json input_value() const override;
  QString raw_input_value() const override { return SelectionSliderBox::raw_input_value(); }
  void set_input_value(const nlohmann::ordered_json& value) override;
  const char* input_class() const override { return "LabelledSelectionSlider"; }
  QWidget* as_widget() override { return this; }

  const std::vector<SelectionSlider::Entry>& values() const { return slider->values(); }
  // One of the options that matter most for the setting's owner; shown marked.
  const bool key_option;
};

// The contents of a settings dialog.
class QuickConfigGui : public QWidget {
  Q_OBJECT
 public:
  explicit QuickConfigGui(DovellaGui& gui, QWidget* parent = nullptr);

  // Every input's setting and value, the widget itself first, then its children depth
  // first; a later input of the same setting wins. Throws InputParseError.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> collect_properties(QWidget* root) const;
  // Fills every input from the configuration.
  void build_and_set_properties();
  // Reads the whole form (a parse error stops before anything is stored), stores what
  // changed, saves the file and closes the dialog when asked; returns the changed settings.
  // Dialogs extend it with what must follow the write.
  virtual std::set<std::string> update_config(bool save_to_file = true, bool close_popup = true);
  // The confirm button's handler: update_config, with a parse error shown on the form.
  void confirm();

  // The dialog holding the form, once it is shown in one.
  QDialog* popup = nullptr;
  // Where a parse error is shown; dialogs place it.
  QLabel* error_label;

 protected:
  DovellaGui& gui_;
};

// A label showing a catalogue key's text in the current language.
QLabel* translated_label(const char* key);
// The form's error line, then OK (or the text of `confirm_key`) and Cancel under it; OK
// confirms the form (Enter too), Cancel closes its dialog.
void add_buttons(QuickConfigGui* form, QBoxLayout* column, const char* confirm_key = nullptr);

// A dialog frame around a form: the translated title, the requested size capped to the
// main window, and the controller's state refreshed a second after it opens and closes.
QDialog* settings_dialog(DovellaGui& gui, QWidget* window, const std::string& title, QSize size,
                         QuickConfigGui* contents);
// The same around a frame of the caller's own (a dialog with its own key handling).
QDialog* frame_form(DovellaGui& gui, QWidget* window, QDialog* frame, const std::string& title, QSize size,
                    QuickConfigGui* contents);

}  // namespace dovella

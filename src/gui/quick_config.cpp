/*
 * Implements settings inputs that each pair a Qt widget with the name of the setting it edits,
 * plus the form that fills and reads them. QuickConfigGui walks its descendant widgets:
 * build_and_set_properties pushes each stored setting into the matching inputs, and update_config
 * reads every input before handing the values to the controller, so one unreadable field throws
 * InputParseError before anything is stored. confirm catches that error, shows it on error_label
 * and marks the field. add_buttons and frame_form wire a form into a dialog, and frame_form sets
 * popup, which update_config and Cancel use to close it.
 */
#include "quick_config.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <filesystem>

#include "controller.h"
#include "lang.h"
#include "utils.h"
#include "widget_kit.h"

namespace dovella {

using json = nlohmann::ordered_json;

namespace {

// Strings are used as they are; any other JSON value becomes its serialized text, so 7.5 gives
// "7.5" and the string abc gives abc without quotes.
std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The error look of a field whose value is wrong or whose file is missing.
void mark_error(QWidget* field, bool error) {
  // confirm scans for the input_error property to clear earlier marks; the style sheet is only the
  // visible part. Passing false empties the widget's own style sheet entirely.
  field->setProperty("input_error", error);
  field->setStyleSheet(error ? QStringLiteral("border: 1px solid #d04040;") : QString());
}

}  // namespace

// The message names the typed text, the setting and the input class, e.g. "Could not parse value
// 'x' for timer/main_time (LabelledFloatInput): ...". The const_cast is needed because as_widget
// is not const.
InputParseError::InputParseError(const ConfigInput& input, const std::string& reason)
    : std::runtime_error("Could not parse value '" + input.raw_input_value().toStdString() + "' for " +
                         input.input_property + " (" + input.input_class() + "): " + reason),
      widget(const_cast<ConfigInput&>(input).as_widget()) {}

// --- inputs ---

LabelledTextInput::LabelledTextInput(std::string property, QWidget* parent) : QLineEdit(parent) {
  // input_property belongs to the ConfigInput base, so it cannot be set in this constructor's
  // initializer list.
  input_property = std::move(property);
}

json LabelledTextInput::input_value() const { return text().toStdString(); }

void LabelledTextInput::set_input_value(const json& value) { setText(qs(text_of(value))); }

LabelledPathInput::LabelledPathInput(std::string property, QWidget* parent)
    : LabelledTextInput(std::move(property), parent) {
  // textChanged also fires for setText, so values filled in by set_input_value are checked as
  // well.
  connect(this, &QLineEdit::textChanged, this, [this] { check(); });
  check();
}

json LabelledPathInput::input_value() const {
  QString path = text();
  // Line breaks are replaced before trimming, so a pasted "a\nb\n" becomes "a b " and then "a b".
  path.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return path.trimmed().toStdString();
}

// Turning the check off clears an existing error mark at once, because check then recomputes
// missing_ as false.
void LabelledPathInput::set_check_path(bool check_path) {
  check_path_ = check_path;
  check();
}

void LabelledPathInput::check() {
  const std::string path = input_value().get<std::string>();
  std::error_code error;
  // The error_code overload of exists reports a failed lookup through `error` instead of throwing,
  // and such a path then counts as missing.
  missing_ = check_path_ && !std::filesystem::exists(find_package_resource(path), error);
  mark_error(this, missing_);
}

namespace {

// A number field's value: T read from the whole text (0 when empty), else a parse error that
// says what `reason` says followed by the text.
template <class T>
json read_number(const ConfigInput& input, const char* reason) {
  const std::string text = input.raw_input_value().trimmed().toStdString();
  // An empty field gives T{}, i.e. 0 or 0.0, and never an error.
  if (text.empty()) return T{};
  T value{};
  // from_chars does not accept a leading '+', so one is skipped here: "+5" reads as 5, while "++5"
  // still fails.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  // The whole text must be consumed: "1.5x" stops at 'x' and throws, and so does a value out of
  // T's range.
  if (error != std::errc() || end != text.data() + text.size())
    throw InputParseError(input, std::string(reason) + ": '" + text + "'");
  return value;
}

}  // namespace

LabelledFloatInput::LabelledFloatInput(std::string property, QWidget* parent)
    : LabelledTextInput(std::move(property), parent) {
  // The validator limits characters, not their shape, so text such as "1e-" or "." can be typed
  // and fails only when the form is read.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[-+0-9.eE]*")), this));
}

json LabelledFloatInput::input_value() const { return read_number<double>(*this, "could not convert string to float"); }

LabelledIntInput::LabelledIntInput(std::string property, QWidget* parent)
    : LabelledTextInput(std::move(property), parent) {
  // No sign or decimal point can be typed; text set through setText from a stored value does not
  // pass the validator.
  setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

json LabelledIntInput::input_value() const {
  // A digit string beyond the range of long long throws with this message.
  return read_number<long long>(*this, "invalid literal for int() with base 10");
}

LabelledCheckBox::LabelledCheckBox(std::string property, QWidget* parent) : QCheckBox(parent) {
  input_property = std::move(property);
}

void LabelledCheckBox::set_input_value(const json& value) {
  // A JSON true ticks the box; the string check is case-insensitive, so "True" ticks, while
  // numbers such as 1 leave it unticked.
  bool ticked = value.is_boolean() && value.get<bool>();
  if (value.is_string()) ticked = QString::fromStdString(value.get<std::string>()).toLower() == QStringLiteral("true");
  setChecked(ticked);
}

LabelledSpinner::LabelledSpinner(std::string property, QWidget* parent) : QComboBox(parent) {
  input_property = std::move(property);
  bind_language(this, [this] { retranslate(); });
}

void LabelledSpinner::set_keys(std::vector<std::string> keys, bool translate) {
  keys_ = std::move(keys);
  translate_ = translate;
  // The selected key is read from the item data before clear, then selected again if it is still
  // among the new keys.
  const QString selected = currentData().toString();
  clear();
  for (const std::string& key : keys_) addItem(translate_ ? qs(_(key)) : qs(key), qs(key));
  if (const int i = findData(selected); i >= 0) setCurrentIndex(i);
}

// Translation is switched off so that retranslate leaves these texts alone; unlike set_keys, the
// previous selection is not restored.
void LabelledSpinner::set_entries(std::vector<std::pair<std::string, QString>> entries) {
  keys_.clear();
  translate_ = false;
  clear();
  for (auto& [key, text] : entries) {
    keys_.push_back(key);
    addItem(text, qs(key));
  }
}

void LabelledSpinner::retranslate() {
  if (!translate_) return;
  // Only indexes present both in the box and in keys_ are renamed.
  for (int i = 0; i < count() && i < static_cast<int>(keys_.size()); ++i)
    setItemText(i, qs(_(keys_[static_cast<std::size_t>(i)])));
}

json LabelledSpinner::input_value() const {
  // With no selection, e.g. an empty box, the value is an empty string rather than an error.
  return currentIndex() < 0 ? std::string() : currentData().toString().toStdString();
}

void LabelledSpinner::set_input_value(const json& value) {
  const int i = findData(qs(text_of(value)));
  // An unknown key falls back to the first entry, or to no selection when the box is empty.
  setCurrentIndex(i >= 0 ? i : (count() > 0 ? 0 : -1));
}

LabelledSelectionSlider::LabelledSelectionSlider(std::string property, std::vector<SelectionSlider::Entry> values,
                                                 bool key_option, QWidget* parent)
    : SelectionSliderBox(parent), key_option(key_option) {
  input_property = std::move(property);
  set_values(std::move(values));
}

json LabelledSelectionSlider::input_value() const {
  // The box returns no number for non-numeric or non-finite text; empty text yields the slider's
  // entry instead.
  const auto number = SelectionSliderBox::input_value();
  if (!number)
    throw InputParseError(*this, "could not convert string to float: '" + raw_input_value().trimmed().toStdString() + "'");
  return *number;
}

void LabelledSelectionSlider::set_input_value(const json& value) {
  // A number moves the slider to its nearest entry and rewrites the box; anything else is written
  // into the box only, leaving the slider where it was.
  if (value.is_number())
    set_value(value.get<double>());
  else
    text_box->setText(qs(text_of(value)));
}

// --- the form ---

QuickConfigGui::QuickConfigGui(DovellaGui& gui, QWidget* parent)
    : QWidget(parent), error_label(new QLabel(this)), gui_(gui) {
  error_label->setWordWrap(true);
  error_label->setStyleSheet(QStringLiteral("color: #e06060;"));
  // Stays hidden until confirm has a parse error to show.
  error_label->hide();
}

std::vector<std::pair<std::string, json>> QuickConfigGui::collect_properties(QWidget* root) const {
  std::vector<std::pair<std::string, json>> values;
  auto take = [&values](QWidget* widget) {
    auto* input = dynamic_cast<ConfigInput*>(widget);
    // Widgets that are not ConfigInput, or whose setting name is empty, contribute nothing.
    if (!input || input->input_property.empty()) return;
    // A throw here abandons the whole collection.
    json value = input->input_value();
    // A repeated setting replaces the earlier value in its first slot: inputs for "a" reading 1
    // then 2 leave the single pair ("a", 2) where "a" first appeared.
    for (auto& [key, old] : values)
      if (key == input->input_property) {
        old = std::move(value);
        return;
      }
    values.emplace_back(input->input_property, std::move(value));
  };
  // The root goes first so that a form which is itself an input is included; findChildren searches
  // all descendants.
  take(root);
  for (QWidget* child : root->findChildren<QWidget*>()) take(child);
  return values;
}

void QuickConfigGui::build_and_set_properties() {
  // Only descendants are filled, not the form itself, unlike collect_properties(this).
  for (QWidget* child : findChildren<QWidget*>())
    if (auto* input = dynamic_cast<ConfigInput*>(child); input && !input->input_property.empty())
      input->set_input_value(gui_.get_setting(input->input_property));
}

std::set<std::string> QuickConfigGui::update_config(bool save_to_file, bool close_popup) {
  // Everything is collected before update_settings, so a parse error leaves the stored settings
  // untouched.
  const auto values = collect_properties(this);
  std::set<std::string> changed = gui_.update_settings(values);
  if (save_to_file) gui_.save_config();
  // Without a popup there is nothing to close and the form stays as it is.
  if (close_popup && popup) popup->accept();
  return changed;
}

void QuickConfigGui::confirm() {
  for (QWidget* child : findChildren<QWidget*>())
    if (child->property("input_error").toBool() && !dynamic_cast<LabelledPathInput*>(child)) mark_error(child, false);
  error_label->hide();
  try {
    // The defaults save the file and close the dialog, the closing happening only when every field
    // parsed.
    update_config();
  } catch (const InputParseError& e) {
    error_label->setText(qs(e.what()));
    error_label->show();
    // InputParseError keeps the widget as const QWidget*, hence the const_cast.
    if (e.widget) mark_error(const_cast<QWidget*>(e.widget), true);
  }
}

void add_buttons(QuickConfigGui* form, QBoxLayout* column, const char* confirm_key) {
  // The error label sits above the buttons.
  column->addWidget(form->error_label);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  if (confirm_key) {
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    // The key's pointer is kept and read again on each language change, so it must outlive the
    // button.
    bind_language(ok, [ok, confirm_key] { ok->setText(qs(_(confirm_key))); });
  }
  column->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, form, [form] { form->confirm(); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, form, [form] {
    // Cancel rejects the dialog without reading the form; without a popup it does nothing.
    if (form->popup) form->popup->reject();
  });
}

QLabel* translated_label(const char* key) {
  auto* label = new QLabel;
  // The key's pointer is kept for later language changes, so it must outlive the label.
  bind_language(label, [label, key] { label->setText(qs(_(key))); });
  return label;
}

QDialog* frame_form(DovellaGui& gui, QWidget* window, QDialog* frame, const std::string& title, QSize size,
                   QuickConfigGui* contents) {
  frame->setWindowTitle(qs(title));
  auto* box = new QVBoxLayout(frame);
  box->addWidget(contents);
  // Until this is set, update_config and Cancel have no dialog to close.
  contents->popup = frame;
  // Each dimension is capped separately: 900x700 requested in an 800x600 window gives 800x600.
  if (window) size = size.boundedTo(window->size());
  frame->resize(size);
  // The board and panels pick up what the dialog changed.
  auto refresh = [&gui] { gui.update_state(true); };
  // The timer's context is the frame, so the refresh is dropped if the frame is destroyed first.
  QTimer::singleShot(1000, frame, refresh);
  // Without a window only the refresh after opening happens.
  if (window)
    QObject::connect(frame, &QDialog::finished, window, [window, refresh] { QTimer::singleShot(1000, window, refresh); });
  return frame;
}

QDialog* settings_dialog(DovellaGui& gui, QWidget* window, const std::string& title, QSize size,
                         QuickConfigGui* contents) {
  // The new dialog's parent is `window`, which may be null.
  return frame_form(gui, window, new QDialog(window), title, size, contents);
}

}  // namespace dovella

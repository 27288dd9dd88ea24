/*
 * Builds the dialog shown when the engine stops or a remote engine disconnects: a rich-text
 * message with two links, plus a retry button. The constructor composes the message once from
 * translated texts, with the error code and error message HTML-escaped. Link clicks in the label
 * go through follow_link, which either closes the dialog and opens the settings popup or opens the
 * manual's engine help section. retry closes the dialog and posts the engine restart to the event
 * loop.
 */
#include "engine_recovery_popup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controller.h"
#include "lang.h"
#include "main_window.h"
#include "manual_window.h"
#include "widget_kit.h"

namespace dovella {

namespace {

constexpr const char* LINK_COLOUR = "#CCCC11";

// Escaping keeps error text and translations from being read as markup by the rich-text label.
std::string escaped(const std::string& text) { return qs(text).toHtmlEscaped().toStdString(); }

// A link in the message: the translated text of `key`, underlined in the link colour.
std::string link_markup(const char* key, const char* reference) {
  return std::string("<a href=\"") + reference + "\"><span style=\"color:" + LINK_COLOUR +
         "; text-decoration:underline;\">" + escaped(_(key)) + "</span></a>";
}

}  // namespace

// recovery_message is initialised from _build_message, which reads error_message, code and
// engine_type, so it relies on those members being declared before it.
EngineRecoveryPopup::EngineRecoveryPopup(DovellaGui& gui, std::string message, std::string error_code,
                                         std::string type, QWidget* parent)
    : QuickConfigGui(gui, parent),
      error_message(std::move(message)),
      code(std::move(error_code)),
      engine_type(std::move(type)),
      recovery_message(_build_message()),
      message_label(new QLabel),
      retry_button(new QPushButton) {
  auto* column = new QVBoxLayout(this);
  // The blank lines between paragraphs and the line break inside the first one show as typed.
  message_label->setText(QStringLiteral("<div style=\"white-space:pre-wrap;\">") + recovery_message +
                         QStringLiteral("</div>"));
  message_label->setTextFormat(Qt::RichText);
  message_label->setWordWrap(true);
  message_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  message_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  connect(message_label, &QLabel::linkActivated, this,
          [this](const QString& reference) { follow_link(reference); });
  column->addWidget(message_label, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(retry_button);
  column->addLayout(buttons);
  bind_language(retry_button, [this] { retry_button->setText(qs(_("engine recovery retry"))); });
  connect(retry_button, &QPushButton::clicked, this, [this] { retry(); });
}

QString EngineRecoveryPopup::_build_message() const {
  // Only the type "remote" picks the disconnection texts; any other value, including an empty one,
  // picks the engine-died texts.
  const bool remote = engine_type == "remote";
  const std::string opening = tr_format(
      remote ? "remote engine disconnected popup opening message" : "engine died popup opening message",
      {{"code", escaped(code)}, {"error_message", escaped(error_message)}});
  const std::string suggestion =
      tr_format(remote ? "remote engine check url suggestion" : "change engine suggestion",
                {{"link", link_markup("menu:settings", "engine_settings")}});
  const std::string help =
      tr_format("go to engine help page", {{"link", link_markup("link_here", "engine_help")}});
  // The paragraphs are joined by blank lines, which the label's pre-wrap div keeps visible.
  return qs(opening + "\n\n" + suggestion + "\n\n" + help);
}

void EngineRecoveryPopup::retry() {
  // The window outlives the dialog; without one the application holds the restart.
  QObject* holder = popup && popup->parentWidget() ? static_cast<QObject*>(popup->parentWidget()) : qApp;
  if (popup) popup->accept();
  // The zero-delay timer runs the restart after the dialog has closed; tying it to the parent
  // window or the application keeps the call pending even if the dialog is deleted first.
  QTimer::singleShot(0, holder, [&gui = gui_] { gui.restart_engine(); });
}

void EngineRecoveryPopup::follow_link(const QString& reference) {
  if (reference == QLatin1String("engine_settings")) {
    if (popup) popup->accept();
    gui_.issue("config-popup");
  } else if (reference == QLatin1String("engine_help")) {
    // The manual belongs to the main window, which outlives this dialog.
    QWidget* owner = this;
    while (owner->parentWidget()) owner = owner->parentWidget();
    // When no manual section is found, nothing is shown.
    if (auto section = manual_section("engine:help")) show_manual(owner, *section);
  }
}

}  // namespace dovella

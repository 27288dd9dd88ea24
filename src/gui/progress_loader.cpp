/*
 * Shows one file download as a line with a busy arc and a label, and drives the transfer from
 * start to end. The constructor builds the line hidden and fully transparent. On the next
 * event-loop pass it adds the line to the container's layout, shows it and starts the first
 * request, and a second later fades it in. request gives FileDownload two callbacks that queue
 * progress and the outcome back here, each tagged with that request's generation. finished sends
 * the outcome to success, redirect or error: success removes and deletes the line, while an error
 * or a cancel leaves it showing the reason.
 */
#include "progress_loader.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTimer>

#include <algorithm>

#include "text.h"
#include "utils.h"

namespace dovella {

namespace {

// How many times one line follows a redirect before it gives up (a loop between two
// addresses would otherwise never end).
constexpr int MAX_REDIRECTS = 10;
// While the announced size is below this the line shows 0 until the end: so small a file is
// no network or engine (an error page, a size the server got wrong).
constexpr std::uint64_t MIN_TOTAL_FOR_PROGRESS = 10000;
const QColor LINE_COLOUR = QColor::fromRgbF(0.95f, 0.95f, 0.95f, 1.0f);

// Only the first "{}" is replaced, and a pattern without one comes back unchanged:
// fill("Downloading: {}", "12.5%") gives "Downloading: 12.5%".
std::string fill(const std::string& pattern, const std::string& value) {
  std::string out = pattern;
  if (std::size_t at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace

// An arc that turns while a download runs.
class BusyIndicator : public QWidget {
 public:
  explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
    // At 12 degrees every 40 ms, one full turn takes 30 ticks, 1.2 s.
    turn_.setInterval(40);
    connect(&turn_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 12) % 360;
      update();
    });
    turn_.start();
  }
  void stop() {
    turn_.stop();
    // Repainted once more so the stopped arc is drawn dimmed.
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = LINE_COLOUR;
    if (!turn_.isActive()) colour.setAlphaF(0.3f);
    painter.setPen(QPen(colour, 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF area = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise. Starting at -angle_ makes the
    // arc turn clockwise as angle_ grows, and 270 degrees leaves a quarter gap.
    painter.drawArc(area, -angle_ * 16, 270 * 16);
  }

 private:
  QTimer turn_;
  int angle_ = 0;
};

ProgressLoader::ProgressLoader(QWidget* container, std::string download_url,
                               std::filesystem::path path_to_file, Texts texts, Callbacks callbacks,
                               FileDownloadOptions options)
    : QWidget(container),
      container_(container),
      download_url_(std::move(download_url)),
      path_to_file_(std::move(path_to_file)),
      texts_(std::move(texts)),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)) {
  setFixedHeight(25);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  busy_ = new BusyIndicator(this);
  busy_->setFixedSize(23, 23);
  label_ = new QLabel(QString::fromStdString(texts_.label_downloading_text), this);
  label_->setWordWrap(true);  // two lines fit in the line's height; the rest is cut off
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Ignored both ways, so a long message neither widens nor heightens the line; the label takes
  // whatever the row gives it.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  QFont font = label_->font();
  font.setPixelSize(11);
  label_->setFont(font);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, LINE_COLOUR);
  label_->setPalette(palette);
  row->addWidget(busy_);
  row->addWidget(label_, 1);
  fade_ = new QGraphicsOpacityEffect(this);
  // Transparent as well as hidden, so showing the line later does not make it visible before the
  // fade.
  fade_->setOpacity(0.0);
  setGraphicsEffect(fade_);
  hide();

  QTimer::singleShot(0, this, [this] {
    if (QLayout* layout = container_->layout()) layout->addWidget(this);
    QWidget::show();
    // cancel() may have run before this pass; then running_ is false and no request is made.
    if (running_) request();
    // With this as the timer's context, the fade is dropped if the line is deleted within the
    // second.
    QTimer::singleShot(1000, this, [this] {
      auto* animation = new QPropertyAnimation(fade_, "opacity", this);
      animation->setDuration(200);
      animation->setEndValue(1.0);
      animation->setEasingCurve(QEasingCurve::OutQuad);
      animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
  });
}

ProgressLoader::~ProgressLoader() {
  // Bumped first, so calls still queued from the transfer find a different generation and are
  // dropped.
  ++generation_;
  request_.reset();
}

QString ProgressLoader::text() const { return label_->text(); }

double ProgressLoader::opacity() const { return fade_->opacity(); }

void ProgressLoader::cancel() {
  // A second cancel, or one after the end, does nothing.
  if (!running_) return;
  // Bumped before cancelling, so the transfer's own cancelled outcome is dropped and the error is
  // reported only once, from here.
  ++generation_;
  if (request_) request_->cancel();
  handle_error("Cancelled");
}

void ProgressLoader::post(std::function<void()> fn) {
  // Queued with this as context: fn runs on this object's thread, and Qt drops it if the object is
  // destroyed first.
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void ProgressLoader::request() {
  // Each request gets a new number; after a redirect, late calls from the replaced request compare
  // unequal.
  const std::uint64_t generation = ++generation_;
  // The previous FileDownload is destroyed before the next is created, so two never exist at once.
  request_.reset();
  request_ = std::make_unique<FileDownload>(
      download_url_, path_to_file_, options_,
      [this, generation](std::uint64_t current, std::uint64_t total) {
        post([this, generation, current, total] {
          if (generation == generation_) update_progress(current, total);
        });
      },
      [this, generation](const DownloadOutcome& outcome) {
        post([this, generation, outcome] {
          if (generation == generation_) finished(outcome);
        });
      });
}

void ProgressLoader::update_progress(std::uint64_t current, std::uint64_t total) {
  // A total of 5000 shows 0.0% throughout. A total of 200000 with 50000 counted shows 25.0%. A
  // total of 0 divides by 1 with nothing counted, so it shows 0.0%.
  const double counted = total < MIN_TOTAL_FOR_PROGRESS ? 0.0 : static_cast<double>(current);
  show_text(format_fixed(counted / static_cast<double>(std::max<std::uint64_t>(total, 1)) * 100.0, 1) + "%");
}

void ProgressLoader::finished(const DownloadOutcome& outcome) {
  // Kept for every outcome, so handle_error's status suffix and the accessors reflect the last
  // answer.
  status_ = outcome.status;
  headers_ = outcome.headers;
  switch (outcome.kind) {
    case DownloadOutcome::Kind::complete:
      handle_success();
      break;
    case DownloadOutcome::Kind::redirect:
      handle_redirect(outcome);
      break;
    case DownloadOutcome::Kind::http_error:
      handle_error("Failure");
      break;
    case DownloadOutcome::Kind::failed:
      handle_error(outcome.error);
      break;
    case DownloadOutcome::Kind::cancelled:
      handle_error("Cancelled");
      break;
  }
}

void ProgressLoader::handle_success() {
  // Cleared before the callback, so it already sees running() as false.
  running_ = false;
  busy_->stop();
  if (QLayout* layout = container_->layout()) layout->removeWidget(this);
  hide();
  if (callbacks_.download_complete) callbacks_.download_complete(*this);
  // Deferred, so the object is not freed while this call and the callback are still on the stack.
  deleteLater();
}

void ProgressLoader::handle_redirect(const DownloadOutcome& outcome) {
  const std::string& location = outcome.location;
  if (location.empty()) {
    // A redirect without a location counts as a plain failure.
    handle_error("Failure");
  } else if (!text::starts_with_ci(location, "https://")) {
    // Every download is verified TLS: a redirect must not lead to plain http.
    handle_error("Refused redirect to " + location + ": only https is allowed");
  } else if (++redirects_ > MAX_REDIRECTS) {
    handle_error("Too many redirects");
  } else {
    // The new request keeps running_ true and starts a new generation.
    download_url_ = location;
    request();
  }
  // Also called when the redirect was refused, after the error callback.
  if (callbacks_.download_redirected) callbacks_.download_redirected(*this);
}

void ProgressLoader::handle_error(const std::string& error) {
  running_ = false;
  busy_->stop();
  // "Failure" with status 404 becomes "Failure (404)"; with status 0 it stays as it is.
  const std::string reason = status_ != 0 ? error + " (" + std::to_string(status_) + ")" : error;
  show_text("Error: " + reason);
  if (callbacks_.download_error) callbacks_.download_error(*this, reason);
}

void ProgressLoader::show_text(const std::string& value) {
  label_->setText(QString::fromStdString(fill(texts_.downloading_text, value)));
}

}  // namespace dovella

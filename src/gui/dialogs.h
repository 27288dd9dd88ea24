#pragma once

#include <QWidget>

#include "view.h"

class QDialog;

namespace dovella {

class DovellaGui;

// The property of a dialog that is kept between openings: closing hides it instead of
// deleting it, and the next request for it shows it again.
inline constexpr const char* KEPT_DIALOG = "kept_dialog";

// The dialog a controller request names, parented to `window`; null when there is none yet
// for that name (the view then says so).
QDialog* make_dialog(DovellaGui& gui, QWidget* window, const DialogRequest& request);

}  // namespace dovella

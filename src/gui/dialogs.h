#pragma once

#include <QWidget>

#include "view.h"

class QDialog;

namespace dovella {

class DovellaGui;

// The dialog a controller request names, parented to `window`; null when there is none yet
// for that name (the view then says so).
QDialog* make_dialog(DovellaGui& gui, QWidget* window, const DialogRequest& request);

}  // namespace dovella

// What the main window's panes change in the model directly, beside the
// operations of AppModel.cpp.
#include "app/core/AppModel.hpp"

namespace vellacort::app {

void AppModel::clearTrial() { setTrial(Trial::idle()); }

}  // namespace vellacort::app

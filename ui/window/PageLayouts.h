// The builders of the window's own pages, which BuildMainFormControls calls once each page exists:
// the About page and the traffic monitor's detail view with its interface tabs.
#pragma once

#include "MainFormLayout.h"

namespace tarvimo::ui {

void BuildAboutPage(TMainFormControls& c);
void BuildDetailView(TMainFormControls& c);

} // namespace tarvimo::ui

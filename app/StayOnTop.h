#pragma once

class QWidget;

// 总在最前 for the main window. The flag goes straight to the platform
// window, which changes its stacking in place: no hide and show, so the
// window keeps its place and size and is not activated.
void SetStayOnTop(QWidget &window, bool on);

// A window hidden in the tray comes back mapped before the platform gives it
// its stacking again; called before it shows, this asks for 总在最前 anew, so
// that the platform makes its window afresh, above the others.
void RenewStayOnTop(QWidget &window);

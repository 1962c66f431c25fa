// Fixture of the layer check: a screen that reaches up into the application.
#include "screens/Panel.h"
#include "app/MainWindow.h"

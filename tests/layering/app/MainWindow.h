// Fixture of the layer check: a file of the application layer.
#pragma once
#include "screens/Panel.h"

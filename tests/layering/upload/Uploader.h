// Fixture of the layer check: a file of the upload layer.
#pragma once
#include "platform/Clock.h"

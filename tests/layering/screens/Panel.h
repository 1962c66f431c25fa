// Fixture of the layer check: a screen header.
#pragma once
#include "root/Services.h"

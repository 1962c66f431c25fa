// Fixture of the layer check: the composition root, which may reach the whole core.
#pragma once
#include "captureone/Job.h"
#include "upload/Uploader.h"

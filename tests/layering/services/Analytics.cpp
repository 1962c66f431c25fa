// Fixture of the layer check: a service that reaches up into the upload layer.
#include "platform/Clock.h"
#include "upload/Uploader.h"
#include <QString>

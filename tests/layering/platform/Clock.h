// Fixture of the layer check: a file of the lowest layer.
#pragma once

#pragma once

// The two levels of the reporting scale the program uses.
enum class BreadcrumbLevel { Info, Warning };

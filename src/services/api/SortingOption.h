#pragma once

#include <QList>
#include <QString>

// The two orders of the gallery grid. The raw value is the label shown.
enum class SortingOption { lastModified, dateCreated };

namespace Sorting {

// In the order offered to the user.
inline QList<SortingOption> allCases()
{
    return {SortingOption::lastModified, SortingOption::dateCreated};
}

// "Last Modified", "Date Created".
QString rawValue(SortingOption option);
// The gallery list's "sort[]" value: most recently changed or created first.
QString sortParameter(SortingOption option);

} // namespace Sorting

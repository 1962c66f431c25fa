#include "services/api/SortingOption.h"

QString Sorting::rawValue(SortingOption option)
{
    switch (option) {
    case SortingOption::lastModified:
        return QStringLiteral("Last Modified");
    case SortingOption::dateCreated:
        return QStringLiteral("Date Created");
    }
    return {};
}

QString Sorting::sortParameter(SortingOption option)
{
    switch (option) {
    case SortingOption::lastModified:
        return QStringLiteral("-last_changed_at");
    case SortingOption::dateCreated:
        return QStringLiteral("-created_at");
    }
    return {};
}

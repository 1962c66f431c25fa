#pragma once

#include "services/api/CompleteMultipartUploadRequest.h"

#include <QList>
#include <algorithm>

// Collects the finished parts of one multipart transfer.
class UploadTracker
{
public:
    // The number of parts finished so far, this one included.
    int addPart(const CompleteMultipartUploadRequest::Part &part)
    {
        m_uploadedParts.append(part);
        return ++m_completedCount;
    }

    QList<CompleteMultipartUploadRequest::Part> sortedParts() const
    {
        QList<CompleteMultipartUploadRequest::Part> parts = m_uploadedParts;
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto &a, const auto &b) { return a.partNumber < b.partNumber; });
        return parts;
    }

    int completedCount() const { return m_completedCount; }

private:
    QList<CompleteMultipartUploadRequest::Part> m_uploadedParts;
    int m_completedCount = 0;
};

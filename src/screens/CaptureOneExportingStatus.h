#pragma once

#include "screens/CaptureOneRow.h"

class CaptureOneUploadManager;
class QPushButton;

// The bar of a Capture One export that has not delivered its files yet:
// "Preparing export..." or "Waiting for export...", and "Cancel", which stops
// the job at once.
class CaptureOneExportingStatus : public CaptureOneRow
{
    Q_OBJECT
public:
    static constexpr int kLogoCornerRadius = 10;

    explicit CaptureOneExportingStatus(CaptureOneUploadManager &uploadManager, QWidget *parent = nullptr);

    QString subtitle() const;
    QPushButton *cancelButton() const { return m_cancel; }

private:
    void refresh();

    CaptureOneUploadManager &m_uploadManager;
    QPushButton *m_cancel;
};

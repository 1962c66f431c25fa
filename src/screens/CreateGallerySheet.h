#pragma once

#include <QDialog>

class AnalyticsManager;
class GalleryActions;
class CreateGalleryModel;
class QLabel;
class QLineEdit;
class QPushButton;

// The sheet that creates a gallery: a title field, the failure of the last
// attempt in red, "Cancel" and "Create" (busy while the request runs). Cancel
// closes it at once; a creation under way still completes and is announced.
class CreateGallerySheet : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 320;

    CreateGallerySheet(AnalyticsManager &analytics, GalleryActions &galleries, QWidget *parent = nullptr);

    CreateGalleryModel &model() const { return *m_model; }
    QLineEdit *titleField() const { return m_title; }
    QPushButton *createButton() const { return m_create; }
    QPushButton *cancelButton() const { return m_cancel; }
    QLabel *errorLabel() const { return m_error; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void follow();
    void create();

    CreateGalleryModel *m_model;
    QLineEdit *m_title;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_create;
};

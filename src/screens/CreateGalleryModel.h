#pragma once

#include "services/api/GalleryDetails.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class AnalyticsManager;
class GalleryActions;

// The creation sheet without its widgets: the title as typed, the request
// while it runs, and its failure. A title of blanks is a title (sent as
// typed); only an empty one is refused. Main thread only.
class CreateGalleryModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString galleryTitle READ galleryTitle WRITE setGalleryTitle NOTIFY changed)
    Q_PROPERTY(bool isCreating READ isCreating NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)
public:
    static inline const QString kCreatedEvent = QStringLiteral("gallery_created");

    CreateGalleryModel(AnalyticsManager &analytics, GalleryActions &galleries, QObject *parent = nullptr);

    QString galleryTitle() const { return m_galleryTitle; }
    void setGalleryTitle(const QString &title);
    bool isCreating() const { return m_isCreating; }
    QString errorMessage() const { return m_errorMessage; }
    // The "Create" button: a title, and no creation under way.
    bool canCreate() const { return !m_galleryTitle.isEmpty() && !m_isCreating; }

    // Creates the gallery, tracks "gallery_created" and announces it. On
    // failure the error is kept for the sheet and the title stays as typed.
    // After success the sheet stays busy: its owner closes it.
    QCoro::Task<> createGallery();

Q_SIGNALS:
    void changed();
    void galleryCreated(const GalleryDetails &gallery);

private:
    AnalyticsManager &m_analytics;
    GalleryActions &m_galleries;
    QString m_galleryTitle;
    bool m_isCreating = false;
    QString m_errorMessage;
};
